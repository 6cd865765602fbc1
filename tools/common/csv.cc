/*
 * Splits comma-separated text by hand. Read stores the first line as the header and passes later
 * non-empty lines to SplitLine, and Column turns a header name into an index. Rows are not padded
 * to the header's length, so check an index against the row's size.
 */
#include "csv.h"

#include <fstream>

namespace toolcsv {

std::vector<std::string> SplitLine(const std::string& line) {
  std::vector<std::string> f;
  std::string cur;
  for (char c : line) {
    if (c == ',') {
      f.push_back(cur);
      cur.clear();
    } else if (c != '\r') {
      cur += c;
    }
  }
  f.push_back(cur);
  return f;
}

std::vector<std::vector<std::string>> Read(const std::string& path,
                                           std::vector<std::string>* header) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line)) return rows;
  *header = SplitLine(line);
  while (std::getline(in, line)) {
    if (!line.empty()) rows.push_back(SplitLine(line));
  }
  return rows;
}

int32_t Column(const std::vector<std::string>& header, const char* name) {
  for (size_t i = 0; i < header.size(); ++i) {
    if (header[i] == name) return static_cast<int32_t>(i);
  }
  return -1;
}

}  // namespace toolcsv
