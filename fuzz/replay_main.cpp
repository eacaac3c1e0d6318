// Replays fuzz targets' corpora without libFuzzer: `fuzz_replay NAME PATH...`
// feeds every file named, or every file in a folder named, to the target
// NAME once. CTest runs this in every build so that saved inputs never
// regress.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// The target list is included twice with different meanings of this macro, here to declare the
// functions. They are declared outside the unnamed namespace, since inside it they would be other
// functions than those the targets define under QVSWRAP_FUZZ_REPLAY.
#define FUZZ_TARGET_ENTRY(name) int fuzz_##name(const std::uint8_t* data, std::size_t size);
#include "fuzz_targets.inc"
#undef FUZZ_TARGET_ENTRY

namespace {

using fuzz_entry = int (*)(const std::uint8_t* data, std::size_t size);

struct fuzz_target {
    const char* name;
    fuzz_entry entry;
};

// The second expansion turns each listed name into its string and function, so a target added to
// the list is declared and selectable at once.
#define FUZZ_TARGET_ENTRY(name) {#name, fuzz_##name},
const fuzz_target targets[] = {
#include "fuzz_targets.inc"
};
#undef FUZZ_TARGET_ENTRY

// An empty file reaches the target with size 0, so targets must check the size before reading. A
// broken property aborts the process, which is why the entry's result is ignored.
void replay(fuzz_entry entry, const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

// Exits with 2 when the target is missing or unknown, 1 when no input was replayed and 0
// otherwise.
int main(int argc, char** argv) {
    fuzz_entry entry = nullptr;
    for (const fuzz_target& target : targets) {
        if (argc > 1 && std::strcmp(argv[1], target.name) == 0) entry = target.entry;
    }
    if (entry == nullptr) {
        std::fprintf(stderr, "usage: fuzz_replay TARGET PATH...; the targets:");
        for (const fuzz_target& target : targets) std::fprintf(stderr, " %s", target.name);
        std::fprintf(stderr, "\n");
        return 2;
    }
    std::size_t count = 0;
    for (int i = 2; i < argc; ++i) {
        std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            // Descends into subfolders too; only regular files are fed and counted.
            for (auto& entry_in_folder : std::filesystem::recursive_directory_iterator(path)) {
                if (entry_in_folder.is_regular_file()) {
                    replay(entry, entry_in_folder.path());
                    ++count;
                }
            }
        } else {
            replay(entry, path);
            ++count;
        }
    }
    std::printf("replayed %zu inputs\n", count);
    // An empty corpus folder must not pass as a successful test.
    return count > 0 ? 0 : 1;
}
