// The floor of a license check: for each path of a list, openat, one read of
// 256 bytes, the search of the first line, and close; nothing else. It times
// only that loop, so reading the list is not part of the figure.
//
//   floor LIST TARGET [rdonly]
//
// LIST holds one path per line, relative to the current directory. The file
// is opened for reading and writing, as trelvane must open it, unless
// "rdonly" is given. Prints: nanoseconds, checked, matched, failed.
#define _GNU_SOURCE
#include <fcntl.h>   // openat(), O_* flags
#include <stdio.h>   // fopen(), printf()
#include <stdlib.h>  // malloc()
#include <string.h>  // memchr(), memmem(), strcmp()
#include <time.h>    // clock_gettime()
#include <unistd.h>  // read(), close()

static char* read_all(const char* name, size_t* size) {
  FILE* file = fopen(name, "rb");
  if (file == NULL) return NULL;
  fseek(file, 0, SEEK_END);
  long length = ftell(file);
  fseek(file, 0, SEEK_SET);
  char* bytes = malloc((size_t)length + 1);
  if (bytes == NULL || fread(bytes, 1, (size_t)length, file) != (size_t)length) {
    fclose(file);
    free(bytes);
    return NULL;
  }
  fclose(file);
  bytes[length] = '\0';
  *size = (size_t)length;
  return bytes;
}

static long long nanos(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: floor LIST TARGET [rdonly]\n");
    return 2;
  }
  size_t size = 0;
  char* list = read_all(argv[1], &size);
  if (list == NULL) {
    perror(argv[1]);
    return 2;
  }
  // The paths, each ended by a NUL in place of its line feed.
  size_t count = 0;
  for (size_t i = 0; i < size; ++i) count += list[i] == '\n';
  char** paths = malloc((count + 1) * sizeof *paths);
  if (paths == NULL) return 2;
  size_t filled = 0;
  for (char* line = list; line < list + size && filled < count;) {
    char* end = memchr(line, '\n', (size_t)(list + size - line));
    *end = '\0';
    paths[filled++] = line;
    line = end + 1;
  }
  const char* target = argv[2];
  size_t target_length = strlen(target);
  int flags =
      (argc > 3 && strcmp(argv[3], "rdonly") == 0 ? O_RDONLY : O_RDWR) | O_NOCTTY | O_CLOEXEC;

  char buffer[256];
  size_t matched = 0, failed = 0;
  long long start = nanos();
  for (size_t i = 0; i < filled; ++i) {
    int fd = openat(AT_FDCWD, paths[i], flags);
    if (fd < 0) {
      ++failed;
      continue;
    }
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0) {
      ++failed;
    } else {
      const char* newline = memchr(buffer, '\n', (size_t)got);
      size_t line_length = newline != NULL ? (size_t)(newline - buffer) : (size_t)got;
      matched += memmem(buffer, line_length, target, target_length) != NULL;
    }
    close(fd);
  }
  long long elapsed = nanos() - start;
  printf("%lld %zu %zu %zu\n", elapsed, filled, matched, failed);
  free(paths);
  free(list);
  return 0;
}
