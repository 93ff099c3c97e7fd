#include "console/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace host {

Files::~Files() {
  for (int& f : fds_) {
    if (f >= 0) ::close(f);
    f = -1;
  }
}

int Files::fd(int handle) const {
  if (handle < 0 || handle >= kMaxOpen) return -1;
  return fds_[handle];
}

static int store(int* fds, int f) {
  if (f < 0) return -1;
  for (int i = 0; i < Files::kMaxOpen; ++i) {
    if (fds[i] < 0) {
      fds[i] = f;
      return i;
    }
  }
  ::close(f);
  return -1;
}

int Files::openRead(const char* name) {
  if (!name || !*name) return -1;
  int f = ::open(name, O_RDONLY | O_CLOEXEC);
  if (f >= 0) {
    struct stat st;
    if (fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(f);
      return -1;
    }
  }
  return store(fds_, f);
}

int Files::create(const char* name) {
  if (!name || !*name) return -1;
  return store(fds_, ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
}

long Files::read(int handle, void* buffer, size_t length) {
  int f = fd(handle);
  if (f < 0) return -1;
  return static_cast<long>(::read(f, buffer, length));
}

long Files::write(int handle, const void* data, size_t length) {
  int f = fd(handle);
  if (f < 0) return -1;
  size_t done = 0;
  const char* p = static_cast<const char*>(data);
  while (done < length) {
    ssize_t n = ::write(f, p + done, length - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<long>(done);
}

bool Files::seek(int handle, uint32_t offset) {
  int f = fd(handle);
  return f >= 0 && ::lseek(f, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

bool Files::seekEnd(int handle) {
  int f = fd(handle);
  return f >= 0 && ::lseek(f, 0, SEEK_END) >= 0;
}

bool Files::close(int handle) {
  int f = fd(handle);
  if (f < 0) return false;
  fds_[handle] = -1;
  return ::close(f) == 0;
}

bool Files::rename(const char* from, const char* to) { return std::rename(from, to) == 0; }
bool Files::remove(const char* name) { return ::unlink(name) == 0; }

int Files::openCount() const {
  int n = 0;
  for (int f : fds_) n += f >= 0;
  return n;
}

}  // namespace host
