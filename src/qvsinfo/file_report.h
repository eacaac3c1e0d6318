// What qvsinfo says about one file: the decoded header, the verdict and the
// problems, and optionally the per-channel statistics, as a block of text
// lines for people or as one JSON object on one line for programs.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qvs/qvs_reader.h"
#include "qvsinfo/sample_stats.h"

namespace qvswrap {

struct file_report {
    std::string file;   // the name as given on the command line
    qvs_header header;  // its problems include any from reading the data
    bool with_stats = false;  // statistics were asked for
    // Empty when the data section holds no frame; absent when it could not
    // be read.
    std::optional<std::vector<channel_stats>> stats;
    // When the data section looks like another layout than the header says:
    // a sentence saying so (not a problem: the file stays valid).
    std::string layout_note;
};

// The forms every qvsinfo report shares. Rows of cells as left-aligned
// columns, indented by two blanks:
using table = std::vector<std::vector<std::string>>;
std::string table_text(const table& rows);
// "  label:   value", the values of every block in one column:
std::string field_text(const std::vector<std::pair<std::string, std::string>>& fields);

// Lines of text, the file name first; ends with a line end.
std::string text_block(const file_report& report);
// One JSON object and a line end.
std::string json_line(const file_report& report);

}  // namespace qvswrap
