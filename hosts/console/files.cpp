#include "console/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "shell/platform.h"

namespace host {

Files::~Files() {
  for (int handle = 0; handle < kMaxOpen; ++handle) {
    if (fds_[handle] >= 0) close(handle);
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

namespace {

// Opens without waiting: a FIFO would otherwise hold the open until its other end is opened, and
// a terminal would become the controlling one. What was opened is kept only when it is a regular
// file, which then reads and writes as usual; anything else is closed again at once.
int openRegular(const char* name, int flags, bool* notRegular) {
  int f = ::open(name, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (f < 0) return -1;
  struct stat st;
  if (fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
    *notRegular = true;
    ::close(f);
    return -1;
  }
  const int status = fcntl(f, F_GETFL);
  if (status < 0 || fcntl(f, F_SETFL, status & ~O_NONBLOCK) < 0) {
    ::close(f);
    return -1;
  }
  return f;
}

}  // namespace

int Files::openRead(const char* name) {
  if (!name || !*name) return -1;
  bool notRegular = false;
  const int f = openRegular(name, O_RDONLY, &notRegular);
  return notRegular ? FileNotRegular : store(fds_, f);
}

// A FIFO without a reader refuses the open at once (ENXIO); with one, or for a device, the open
// succeeds and is closed again: nothing is written to it, and O_TRUNC leaves such things alone.
int Files::create(const char* name) {
  if (!name || !*name) return -1;
  bool notRegular = false;
  return store(fds_, openRegular(name, O_WRONLY | O_CREAT | O_TRUNC, &notRegular));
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
  if (rewrites_[handle].active) {
    endRewrite(handle, false);
    return true;
  }
  fds_[handle] = -1;
  return ::close(f) == 0;
}

bool Files::remove(const char* name) {
  return ::unlink(name) == 0;
}

namespace {

// A regular file that some permission bit lets be written. A file without any write bit is left
// alone even by a process that could write it all the same (root), as a read-only file is on DOS.
bool isWritableFile(int f, struct stat& st) {
  return fstat(f, &st) == 0 && S_ISREG(st.st_mode) &&
         (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

// Makes the file that is to take the place of one like `like`, exclusively, so that nothing
// standing at that name (a link least of all) is ever followed, and with the mode and owner of
// `like`. Something left at that name by a rewrite that never ended is removed first: unlinking
// removes a link itself, never what it names. -1 when no such file can be made.
int createReplacement(const std::string& name, const struct stat& like) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    int f = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (f < 0) {
      if (errno != EEXIST || ::unlink(name.c_str()) != 0) return -1;
      continue;
    }
    // The owner first: a change of owner may clear the set-id bits that the mode then restores.
    struct stat st;
    bool owned = fstat(f, &st) == 0 && ((st.st_uid == like.st_uid && st.st_gid == like.st_gid) ||
                                        fchown(f, like.st_uid, like.st_gid) == 0);
    if (owned && fchmod(f, like.st_mode & 07777) == 0) return f;
    ::close(f);
    ::unlink(name.c_str());
    return -1;
  }
  return -1;
}

}  // namespace

int Files::openRewrite(const char* name) {
  if (!name || !*name) return -1;
  // Non-blocking only so that a FIFO at that name cannot hold the program up; it is refused below.
  int f = ::open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (f < 0) return -1;
  struct stat st;
  if (!isWritableFile(f, st)) {
    ::close(f);
    return -1;
  }
  // The new file goes beside the file that the name finally names, so that a link is followed to
  // its target and stays a link. Where none can be made, the file itself is written.
  Rewrite rewrite;
  rewrite.active = true;
  if (char* resolved = ::realpath(name, nullptr)) {
    rewrite.target = resolved;
    std::free(resolved);
    rewrite.replacement = rewrite.target + ".new";
    int replacement = createReplacement(rewrite.replacement, st);
    if (replacement >= 0) {
      ::close(f);
      f = replacement;
    } else {
      rewrite.replacement.clear();
    }
  }
  int handle = store(fds_, f);
  if (handle < 0) {
    if (!rewrite.replacement.empty()) ::unlink(rewrite.replacement.c_str());
    return -1;
  }
  rewrites_[handle] = rewrite;
  return handle;
}

bool Files::endRewrite(int handle, bool keep) {
  int f = fd(handle);
  if (f < 0) return false;
  Rewrite rewrite = rewrites_[handle];
  rewrites_[handle] = Rewrite{};
  fds_[handle] = -1;
  if (!rewrite.active) {
    ::close(f);
    return false;
  }
  bool ok = keep;
  if (rewrite.replacement.empty()) {
    // Written in place: what is left of the old content beyond the new is cut off.
    off_t end = ::lseek(f, 0, SEEK_CUR);
    ok = ok && end >= 0 && ::ftruncate(f, end) == 0 && ::fsync(f) == 0;
    return ::close(f) == 0 && ok;
  }
  // On the disk before it takes the old file's place, so that a crash leaves one or the other.
  ok = ok && ::fsync(f) == 0;
  ok = ::close(f) == 0 && ok;
  ok = ok && std::rename(rewrite.replacement.c_str(), rewrite.target.c_str()) == 0;
  if (!ok) ::unlink(rewrite.replacement.c_str());
  return ok;
}

int Files::openCount() const {
  int n = 0;
  for (int f : fds_) n += f >= 0;
  return n;
}

}  // namespace host
