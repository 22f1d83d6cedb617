/* Preloaded into klycam by the tests. KLY_STOP_AT="write:N", "fsync:N" or "rename:N"
 * stops the process (SIGSTOP) just before its N-th write to a regular file, its N-th
 * fsync of one, or just after its N-th rename, so
 * that a test can signal it at a known point in the middle of its work.
 * KLY_NO_RENAME_FLAGS=1 makes renameat2 fail with EINVAL whenever it is given flags, as
 * on a file system without RENAME_NOREPLACE. KLY_CALL_LOG=FILE appends a line to FILE for
 * every rename ("rename NAME") and fsync ("fsync file" or "fsync folder"), so that a test
 * sees their order. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static long calls;

static void MaybeStopAfterRename(void) {
  static long renames;
  const char* at = getenv("KLY_STOP_AT");
  if (at == NULL || strncmp(at, "rename:", 7) != 0) return;
  if (++renames == atol(at + 7)) raise(SIGSTOP);
}

static void Log(const char* what, const char* name) {
  const char* path = getenv("KLY_CALL_LOG");
  if (path == NULL) return;
  FILE* f = fopen(path, "a");
  if (f == NULL) return;
  fprintf(f, "%s%s%s\n", what, name != NULL ? " " : "", name != NULL ? name : "");
  fclose(f);
}

static void MaybeStop(const char* function, int fd) {
  const char* at = getenv("KLY_STOP_AT");
  const size_t n = strlen(function);
  if (at == NULL || strncmp(at, function, n) != 0 || at[n] != ':') return;
  struct stat s;
  if (fstat(fd, &s) != 0 || !S_ISREG(s.st_mode)) return;
  if (++calls == atol(at + n + 1)) raise(SIGSTOP);
}

ssize_t write(int fd, const void* data, size_t size) {
  static ssize_t (*real)(int, const void*, size_t);
  if (real == NULL) real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  MaybeStop("write", fd);
  return real(fd, data, size);
}

int fsync(int fd) {
  static int (*real)(int);
  if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  MaybeStop("fsync", fd);
  struct stat s;
  if (fstat(fd, &s) == 0) Log(S_ISDIR(s.st_mode) ? "fsync folder" : "fsync file", NULL);
  return real(fd);
}

int renameat2(int from, const char* old, int to, const char* new_name, unsigned flags) {
  static int (*real)(int, const char*, int, const char*, unsigned);
  if (flags != 0 && getenv("KLY_NO_RENAME_FLAGS") != NULL) {
    errno = EINVAL;
    return -1;
  }
  if (real == NULL)
    real = (int (*)(int, const char*, int, const char*, unsigned))dlsym(RTLD_NEXT, "renameat2");
  const int r = real(from, old, to, new_name, flags);
  if (r == 0) Log("rename", new_name);
  if (r == 0) MaybeStopAfterRename();
  return r;
}

int renameat(int from, const char* old, int to, const char* new_name) {
  static int (*real)(int, const char*, int, const char*);
  if (real == NULL) real = (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
  const int r = real(from, old, to, new_name);
  if (r == 0) Log("rename", new_name);
  if (r == 0) MaybeStopAfterRename();
  return r;
}
