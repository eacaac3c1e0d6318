// Reads an EDF file with EDFlib, a reader this project did not write, and
// prints what it found: the header, the annotations, and each signal's
// digital and physical samples (all, or COUNT from sample FROM on), so that
// the tests compare an export with what an independent reader makes of it.
// usage: edf_dump FILE [FROM COUNT]
#include <edflib.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: edf_dump FILE [FROM COUNT]\n");
        return 2;
    }
    static edf_hdr_struct h;
    if (edfopen_file_readonly(argv[1], &h, EDFLIB_READ_ALL_ANNOTATIONS) != 0) {
        std::printf("error %d\n", h.filetype);
        return 1;
    }
    std::printf("filetype %d\nsignals %d\nrecords %lld\nrecord_duration %lld\n", h.filetype,
                h.edfsignals, h.datarecords_in_file, h.datarecord_duration);
    std::printf("start %04d-%02d-%02d %02d:%02d:%02d\n", h.startdate_year, h.startdate_month,
                h.startdate_day, h.starttime_hour, h.starttime_minute, h.starttime_second);
    for (long long i = 0; i < h.annotations_in_file; ++i) {
        edf_annotation_struct a;
        edf_get_annotation(h.handle, static_cast<int>(i), &a);
        std::printf("annotation %lld %s\n", a.onset, a.annotation);
    }
    for (int s = 0; s < h.edfsignals; ++s) {
        const edf_param_struct& p = h.signalparam[s];
        std::printf("signal %s|%s|%.17g|%.17g|%lld|%d\n", p.label, p.physdimension, p.phys_min,
                    p.phys_max, p.smp_in_file, p.smp_in_datarecord);
        long long from = argc == 4 ? std::atoll(argv[2]) : 0;
        long long count = argc == 4 ? std::atoll(argv[3]) : p.smp_in_file;
        edfseek(h.handle, s, from, EDFSEEK_SET);
        std::vector<int> digital(static_cast<std::size_t>(count));
        std::vector<double> physical(static_cast<std::size_t>(count));
        int n = edfread_digital_samples(h.handle, s, static_cast<int>(count), digital.data());
        edfseek(h.handle, s, from, EDFSEEK_SET);
        edfread_physical_samples(h.handle, s, static_cast<int>(count), physical.data());
        std::printf("digital");
        for (int i = 0; i < n; ++i) std::printf(" %d", digital[static_cast<std::size_t>(i)]);
        std::printf("\nphysical");
        for (int i = 0; i < n; ++i) std::printf(" %.17g", physical[static_cast<std::size_t>(i)]);
        std::printf("\n");
    }
    edfclose_file(h.handle);
    return 0;
}
