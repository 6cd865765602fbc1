// The data packs' label files: UTF-8, comma-separated, one header line, no
// quoting, an empty field means "no value".
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace toolcsv {

// The fields of one line (carriage returns dropped; a trailing empty field
// is kept).
std::vector<std::string> SplitLine(const std::string& line);
// The rows of a file after its header, which goes to *header; empty lines
// are skipped. No rows when the file cannot be read.
std::vector<std::vector<std::string>> Read(const std::string& path,
                                           std::vector<std::string>* header);
// Index of a named column, or -1.
int32_t Column(const std::vector<std::string>& header, const char* name);

}  // namespace toolcsv
