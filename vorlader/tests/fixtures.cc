// Fixture files and GFH images made by the tests.
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "harness.h"

namespace {

void PutLe16(Bytes* b, size_t at, uint16_t v) {
  (*b)[at] = static_cast<uint8_t>(v);
  (*b)[at + 1] = static_cast<uint8_t>(v >> 8);
}
void PutLe32(Bytes* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Header(Bytes* b, size_t at, uint16_t size, uint16_t type) {
  (*b)[at] = 'M';
  (*b)[at + 1] = 'M';
  (*b)[at + 2] = 'M';
  (*b)[at + 3] = 1;
  PutLe16(b, at + 4, size);
  PutLe16(b, at + 6, type);
}

}  // namespace

// A xorshift generator whose start value comes from the seed alone, so the same n and seed give
// the same bytes again and a test can rebuild expected data instead of keeping a copy.
Bytes RandomBytes(size_t n, uint32_t seed) {
  Bytes b(n);
  uint32_t x = seed * 2654435761u + 12345u;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b[i] = static_cast<uint8_t>(x >> 7);
  }
  return b;
}

// Lays the headers over random bytes, so whatever no header sets stays noise. Each header is
// written only if it fits: a size below 56 gives pure noise apart from the small closing header.
Bytes MakeGfhImage(const GfhSpec& s) {
  Bytes b = RandomBytes(s.size, s.seed);
  size_t at = 0;
  if (s.size >= 56) {
    Header(&b, 0, 56, 0);
    memset(&b[8], 0, 48);
    PutLe16(&b, 24, s.fileType);
    PutLe32(&b, 28, s.loadAddress);
    PutLe32(&b, 32, s.size);
    PutLe32(&b, 36, s.maxSize);
    // Length of the headers up to the closing one: 56 + 12 + 40 = 108 with both optional headers,
    // 56 with neither.
    PutLe32(&b, 40, 56 + (s.blInfo ? 12 : 0) + (s.cbrInfo ? 40 : 0));
    PutLe32(&b, 52, s.attribute);
    at = 56;
  }
  if (s.blInfo && at + 12 <= b.size()) {
    Header(&b, at, 12, 1);
    PutLe32(&b, at + 8, s.blAttribute);
    at += 12;
  }
  if (s.cbrInfo && at + 40 <= b.size()) {
    Header(&b, at, 40, 0x020E);
    // Replaces the 1 that Header just stored as the fourth byte; it must come after that call.
    b[at + 3] = s.cbrVersion;
    PutLe32(&b, at + 8, s.cbrAt8);
    PutLe32(&b, at + 12, s.cbrAt12);
    at += 40;
  }
  // A final header of another type so that walks end on a header, not data.
  if (at + 8 <= b.size()) Header(&b, at, 0, 0x0077);
  return b;
}

std::string MakeTempDir() {
  char tmpl[] = "/tmp/vorlader-test-XXXXXX";
  char* d = mkdtemp(tmpl);
  return d ? d : "";
}

void RemoveTree(const std::string& dir) {
  std::error_code ec;
  if (!dir.empty()) std::filesystem::remove_all(dir, ec);
}

void WriteFile(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}


// The result comes back through a pipe, since the child's memory is its own. SIGALRM keeps its
// default action and kills a child that hangs, which the parent tells apart by the signal number.
int32_t RunInChild(unsigned seconds, const std::function<int32_t()>& fn) {
  int fds[2];
  if (pipe(fds) != 0) return -3;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    alarm(seconds);
    int32_t r = fn();
    (void)!write(fds[1], &r, sizeof(r));
    // Skips exit handlers and destructors inherited from the parent, which would otherwise act on
    // its temporary folder.
    _exit(0);
  }
  // While the parent held this end open, the read below would never see end of file after a child
  // died without writing.
  close(fds[1]);
  int32_t r = 0;
  ssize_t n = read(fds[0], &r, sizeof(r));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) return -2;
  if (n != static_cast<ssize_t>(sizeof(r))) return -3;
  return r;
}
