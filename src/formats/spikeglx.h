// SpikeGLX: a binary file of signed 16-bit frames (rec.imec0.ap.bin,
// rec.nidq.bin) beside a metadata file of the same name ending .meta, of
// key=value lines. typeThis tells the stream: "imec" (a Neuropixels
// probe's AP, LF and sync channels) or "nidq" (an NI board's MN, MA, XA and
// DW channels). nSavedChans is the channel count, imSampRate or niSampRate
// the rate, fileSizeBytes the data file's length, fileCreateTime its start
// as local time; snsSaveChanSubset says which acquired channels were saved.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "formats/described_recording.h"
#include "formats/format_error.h"
#include "formats/sidecar_text.h"

namespace qvswrap {

namespace spikeglx {
constexpr std::string_view meta_extension = ".meta";
constexpr std::string_view data_extension = ".bin";
// imMaxInt where a meta predates the key (Neuropixels 1.0 and 3A/3B, 10-bit
// samples), and niMaxInt likewise (16-bit samples).
constexpr std::string_view older_imec_max_int = "512";
constexpr std::string_view older_nidq_max_int = "32768";
// The AP gain of the probes whose ~imroTbl holds no gain (Neuropixels 2.0's
// development types 21 and 24).
constexpr std::string_view fixed_ap_gain = "80";
}  // namespace spikeglx

// Recognising SpikeGLX metadata: by its name's extension, and by its text
// (key=value lines with typeThis and nSavedChans).
bool is_spikeglx_meta_name(std::string_view name);
bool looks_like_spikeglx_meta(std::string_view text);
// The data file of a meta `rec.ap.meta`: `rec.ap.bin`, and back.
std::string spikeglx_data_file(std::string_view meta_name);
std::string spikeglx_meta_for(std::string_view data_name);

// The recording a meta describes, its data file of meta.data_size bytes:
// format "s". A data file shorter than fileSizeBytes converts its whole
// frames with a warning; bytes past it are left out with a warning.
// Calibration in µV: imAiRangeMax ÷ imMaxInt ÷ gain (niAiRangeMax ÷
// niMaxInt ÷ gain), the gain each AP or LF channel's from ~imroTbl for
// the probe types whose table holds one, imChan0apGain and imChan0lfGain
// where the meta states them for the others, 80 for the AP channels of
// types 21 and 24, niMNGain and niMAGain for the NI MN and MA channels, and
// 1 for XA, DW and the sync word. A channel whose gain cannot be told gets
// no calibration, with the reason. The start is fileCreateTime, a local
// time: local_start_time, its zone for the user to give.
std::variant<described_recording, format_error> read_spikeglx(const sidecar_facts& meta);

}  // namespace qvswrap
