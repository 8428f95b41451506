// A read-only file system that passes a real folder through and makes
// every open wait, as a network share or a slow disk does: the benchmark's
// stand-in for slow storage.
//
// usage: slow_fs SOURCE MOUNTPOINT [--open-delay-us N] [--stat-delay-us N]
//                [--no-types] [FUSE options, such as -f]
//
// Every open sleeps N microseconds before it opens the file below, and
// nothing is cached by the kernel (no attribute, entry or page cache), so
// that every open pays the delay. --stat-delay-us makes every lookup and
// attribute request wait too; --no-types lists entries without their type,
// as some network file systems do, so that a listing must ask about each.
// Requests are served by libfuse's multi-threaded loop with up to 64
// threads (libfuse's own default, 10, would make at most ten opens wait at
// once), and the kernel may keep up to 256 background requests in flight,
// so parallel requests really overlap.
#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Settings {
  std::string source;
  long open_delay_us = 0;
  long stat_delay_us = 0;
  bool no_types = false;
};
Settings g_settings;

std::string Below(const char* path) { return g_settings.source + path; }

void Wait(long microseconds) {
  if (microseconds > 0) std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
}

void* Init(fuse_conn_info* connection, fuse_config* config) {
  connection->max_background = 256;
  connection->congestion_threshold = 192;
  // Lookups in one folder may overlap, as they do on a network file system;
  // without this the kernel takes them one at a time.
  if (connection->capable & FUSE_CAP_PARALLEL_DIROPS) {
    connection->want |= FUSE_CAP_PARALLEL_DIROPS;
  }
  config->entry_timeout = 0;
  config->attr_timeout = 0;
  config->negative_timeout = 0;
  config->kernel_cache = 0;
  config->use_ino = 1;
  return nullptr;
}

int GetAttr(const char* path, struct stat* info, fuse_file_info*) {
  Wait(g_settings.stat_delay_us);
  return lstat(Below(path).c_str(), info) == 0 ? 0 : -errno;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
  DIR* dir = opendir(Below(path).c_str());
  if (dir == nullptr) return -errno;
  while (const dirent* entry = readdir(dir)) {
    struct stat info {};
    info.st_ino = entry->d_ino;
    info.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
    fill(buffer, entry->d_name, g_settings.no_types ? nullptr : &info, 0,
         static_cast<fuse_fill_dir_flags>(0));
  }
  closedir(dir);
  return 0;
}

int Open(const char* path, fuse_file_info* file) {
  if ((file->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  Wait(g_settings.open_delay_us);
  const int fd = open(Below(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  file->fh = static_cast<uint64_t>(fd);
  file->direct_io = 1;  // every read goes to the file below
  file->keep_cache = 0;
  return 0;
}

int Read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* file) {
  const ssize_t got = pread(static_cast<int>(file->fh), buffer, size, offset);
  return got < 0 ? -errno : static_cast<int>(got);
}

int Release(const char*, fuse_file_info* file) {
  close(static_cast<int>(file->fh));
  return 0;
}

long Number(const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || value < 0) {
    std::fprintf(stderr, "slow_fs: not a number of microseconds: %s\n", text);
    std::exit(2);
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> fuse_args = {argv[0]};
  std::vector<char*> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--open-delay-us" && i + 1 < argc) {
      g_settings.open_delay_us = Number(argv[++i]);
    } else if (arg == "--stat-delay-us" && i + 1 < argc) {
      g_settings.stat_delay_us = Number(argv[++i]);
    } else if (arg == "--no-types") {
      g_settings.no_types = true;
    } else if (arg[0] != '-' && positional.size() < 2) {
      positional.push_back(argv[i]);
    } else {
      fuse_args.push_back(argv[i]);
    }
  }
  if (positional.size() != 2) {
    std::fprintf(stderr, "usage: slow_fs SOURCE MOUNTPOINT [--open-delay-us N] "
                         "[--stat-delay-us N] [--no-types] [FUSE options]\n");
    return 2;
  }
  char* real = realpath(positional[0], nullptr);
  if (real == nullptr) {
    std::perror(positional[0]);
    return 1;
  }
  g_settings.source = real;
  std::free(real);
  fuse_args.push_back(positional[1]);
  static char read_only[] = "-oro,default_permissions,max_idle_threads=64,max_threads=64";
  fuse_args.push_back(read_only);

  fuse_operations operations{};
  operations.init = Init;
  operations.getattr = GetAttr;
  operations.readdir = ReadDir;
  operations.open = Open;
  operations.read = Read;
  operations.release = Release;
  return fuse_main(static_cast<int>(fuse_args.size()), fuse_args.data(), &operations, nullptr);
}
