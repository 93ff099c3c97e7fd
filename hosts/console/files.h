// Files in the current directory, raw bytes, with small integer handles: the file services that
// both hosts give the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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
  bool remove(const char* name);
  // Rewriting an existing file: see Platform::fileOpenRewrite and fileEndRewrite. Closing a
  // rewrite's handle drops the new content.
  int openRewrite(const char* name);
  bool endRewrite(int handle, bool keep);
  int openCount() const;

 private:
  // A rewrite in progress: the new file that takes the old one's place, or none when the file
  // itself is written.
  struct Rewrite {
    std::string replacement, target;
    bool active = false;
  };

  int fd(int handle) const;
  int fds_[kMaxOpen] = {-1, -1, -1, -1, -1, -1, -1, -1};
  Rewrite rewrites_[kMaxOpen];
};

}  // namespace host
