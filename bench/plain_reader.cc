// The plainest sequential reader of a folder: opendir, readdir, and for
// each entry open, read to the end, close; no parsing, no sorting. The
// floor a warm-cache run is measured against.
//
// usage: plain_reader FOLDER
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: plain_reader FOLDER\n", stderr);
    return 2;
  }
  DIR* folder = opendir(argv[1]);
  if (folder == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  static char buffer[1 << 16];
  unsigned long long total = 0;
  while (const dirent* entry = readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    const int file = openat(dirfd(folder), entry->d_name, O_RDONLY);
    if (file < 0) continue;
    for (ssize_t got; (got = read(file, buffer, sizeof buffer)) > 0;) total += got;
    close(file);
  }
  closedir(folder);
  std::printf("%llu bytes\n", total);
  return 0;
}
