// Preloaded into the runner by its Vulkan test: counts the host driver's shader disk-cache reads
// and writes (Mesa's drivers compress each entry with zstd, so each read is a ZSTD_decompress
// call and each write a ZSTD_compress call) and keeps the counts, "READS WRITES\n", in the file
// VELMORA_DRIVER_CACHE_COUNT names, rewritten after every call so that no exit path loses them.

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#define SHIM_EXPORT __attribute__((visibility("default")))

typedef size_t (*DecompressFunction)(void*, size_t, const void*, size_t);
typedef size_t (*CompressFunction)(void*, size_t, const void*, size_t, int);

static pthread_mutex_t s_lock = PTHREAD_MUTEX_INITIALIZER;
static unsigned s_reads;
static unsigned s_writes;

static void* RealFunction(const char* name)
{
  void* library = dlopen("libzstd.so.1", RTLD_NOW | RTLD_LOCAL);
  return library ? dlsym(library, name) : NULL;
}

static void Count(unsigned* counter)
{
  pthread_mutex_lock(&s_lock);
  ++*counter;
  const char* path = getenv("VELMORA_DRIVER_CACHE_COUNT");
  if (path)
  {
    char line[32];
    const int length = snprintf(line, sizeof(line), "%u %u\n", s_reads, s_writes);
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0)
    {
      if (length > 0 && write(fd, line, (size_t)length) != length)
        (void)unlink(path);
      close(fd);
    }
  }
  pthread_mutex_unlock(&s_lock);
}

SHIM_EXPORT size_t ZSTD_decompress(void* destination, size_t capacity, const void* source,
                                   size_t size)
{
  static DecompressFunction real;
  if (!real)
    real = (DecompressFunction)RealFunction("ZSTD_decompress");
  Count(&s_reads);
  // (size_t)-1 is zstd's generic error code.
  return real ? real(destination, capacity, source, size) : (size_t)-1;
}

SHIM_EXPORT size_t ZSTD_compress(void* destination, size_t capacity, const void* source,
                                 size_t size, int level)
{
  static CompressFunction real;
  if (!real)
    real = (CompressFunction)RealFunction("ZSTD_compress");
  Count(&s_writes);
  return real ? real(destination, capacity, source, size, level) : (size_t)-1;
}
