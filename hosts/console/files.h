// Files in the current directory, raw bytes, with small integer handles: the file services that
// both hosts give the program.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

class Files {
 public:
  static constexpr int kMaxOpen = 8;
  ~Files();
  int openRead(const char* name);
  int create(const char* name);
  long read(int handle, void* buffer, size_t length);
  long write(int handle, const void* data, size_t length);
  bool seek(int handle, uint32_t offset);
  bool seekEnd(int handle);
  bool close(int handle);
  bool rename(const char* from, const char* to);
  bool remove(const char* name);
  int openCount() const;

 private:
  int fd(int handle) const;
  int fds_[kMaxOpen] = {-1, -1, -1, -1, -1, -1, -1, -1};
};

}  // namespace host
