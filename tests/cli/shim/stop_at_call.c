/* Preloaded into klycam by the interruption tests: KLY_STOP_AT="write:N" or "fsync:N"
 * stops the process (SIGSTOP) just before its N-th write to a regular file, or its N-th
 * fsync, so that a test can signal it at a known point in the middle of its work. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static long calls;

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
  return real(fd);
}
