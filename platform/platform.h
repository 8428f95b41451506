// The thin layer over the operating system. Everything the program asks of
// the system goes through the calls declared here; platform/posix/ holds the
// implementation for Linux, and another system gets a folder of its own.
//
// Texts are byte strings, passed to and from the system unchanged.
#ifndef LOGCOLLECTOR_PLATFORM_PLATFORM_H_
#define LOGCOLLECTOR_PLATFORM_PLATFORM_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// Attribute bits of a folder entry, as the folder listing tests them. On
// Linux the directory bit comes from the entry's type (links followed) and
// the hidden bit from a name that begins with "."; no other bit is set.
inline constexpr std::uint32_t kAttrHidden = 2;
inline constexpr std::uint32_t kAttrDirectory = 16;

struct FoundEntry {
  std::string name;              // the entry's name, no folder part
  std::uint32_t attributes = 0;  // kAttr* bits
};

// A search over one folder for the entries whose names match a mask.
// The search text is a folder followed by a mask ("logs/Log*.txt"); a
// search text without a folder part searches the current folder. Names
// match without regard to case, "*" matching any run of characters and "?"
// one character (see MatchesMask). The entries "." and ".." are yielded too
// when the mask matches them.
//
// Not copyable. The destructor ends the search.
class FolderSearch {
 public:
  FolderSearch();
  ~FolderSearch();
  FolderSearch(const FolderSearch&) = delete;
  FolderSearch& operator=(const FolderSearch&) = delete;

  // Starts the search and yields its first entry. Returns false when the
  // search cannot start (missing or unreadable folder, path too long) or
  // nothing matches; there is then nothing to end.
  bool First(std::string_view search_text, FoundEntry* entry);
  // Yields the next entry; false when there is none left or the search
  // failed part-way.
  bool Next(FoundEntry* entry);
  // Ends the search. Safe to call more than once.
  void Close();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// True when `name` matches `mask` as the folder search matches it: case
// ignored (ASCII and Unicode simple case folding on UTF-8), "*" any run of
// characters, "?" exactly one character, the mask "*.*" every name. Bytes
// that are not valid UTF-8 match only themselves.
bool MatchesMask(std::string_view mask, std::string_view name);

// Identity of a folder, to notice a walk coming back to a folder it has
// already searched (through a link).
struct FolderId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FolderId&) const = default;
};
struct FolderIdHash {
  std::size_t operator()(const FolderId& id) const {
    return std::hash<std::uint64_t>()(id.inode * 31 + id.device);
  }
};
// Fills *id for the folder at `path` (links followed; an empty path is the
// current folder). Returns false when the folder cannot be reached.
bool GetFolderId(const std::string& path, FolderId* id);

// Reads the whole regular file at `path` into *content, replacing what it
// held (its capacity is reused). Returns false when the file cannot be
// opened or read, or is not a regular file (a fifo or a device would block
// or never end); *content is then unspecified.
//
// `admit`, when set, is called once with the file's size after the open
// and before anything is read; it may wait, and when it returns false the
// read gives up and returns false. A reader that holds many files at once
// bounds its memory with it.
bool ReadWholeFile(const std::string& path, std::string* content,
                   const std::function<bool(std::uint64_t size)>& admit = nullptr);

// Outcome of writing a file in place of another.
enum class WriteResult {
  kOk,
  kCannotCreate,  // the file could not be created or may not be replaced
  kWriteFailed,   // the text could not be written in full (disk full, quota)
};

// Writes a file in place of another. The safe way, taken wherever it can
// be: the text goes to a new file beside the target, is flushed to disk
// and then takes the target's place in one rename (Commit); until then, and
// whenever a step fails, the target is left exactly as it was, and the
// temporary file is removed by a failed Commit or by the destructor. On
// Linux, where the file system allows it, the new file has no name while
// it is written (O_TMPFILE), so that not even a kill -9 or a power cut
// leaves part of a table beside the target; Commit gives it a short,
// unpredictable name of its own just before the rename, as it has from
// the start elsewhere. A symbolic link is followed: the file
// it leads to is replaced and the link stays.
//
// Where no temporary file can be made beside the target (a folder the user
// may not create files in, a path too long for one more name) or the
// target has other hard links that must keep seeing its content, the
// target itself is emptied and rewritten by Create and Write instead, as a
// plain create-and-write does. A write that then fails (disk full) leaves
// the target with what reached it.
//
// On POSIX systems the temporary file is open to its creator alone until
// it takes the target's description: a replaced file keeps its owner,
// group, permission bits, ACL and extended attributes, and a new one gets
// what a plain create gives it (0666 less the umask, or what the folder's
// default ACL gives). Where the new file cannot be given all of that
// (another user's file, a group we are not in, an attribute we may not
// set), a sticky folder refuses to let it replace a file we may write, or
// the target is a mount point of its own (a single file bound into a
// container) that no rename may replace, the target is rewritten in place
// too. An interrupt (SIGINT, SIGTERM or
// SIGHUP, where the program leaves them their default action) removes the
// temporary file, and the program then ends as the signal would end it. On
// Windows a console's interrupt (Ctrl+C, Ctrl+Break, the console closed)
// does the same, and the program ends with the status 0xC000013A; the new
// file takes the target's place by a rename that replaces it in one step,
// never by way of a moment without either file.
//
// An existing target that is read-only, may not be opened for writing, or
// is not a regular file, is refused with kCannotCreate. On Windows the
// replaced file keeps its access list, owner, attributes and alternate
// streams. Not copyable.
class ReplacementFile {
 public:
  ReplacementFile() = default;
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Prepares to replace `path`. Call once, before Write.
  WriteResult Create(const std::string& path);
  // Appends bytes; false when they could not all be written.
  bool Write(std::string_view bytes);
  // Flushes the text to disk and, the safe way, puts it in the target's
  // place.
  WriteResult Commit();
  // True when the target is rewritten in place rather than replaced.
  bool in_place() const { return in_place_; }

 private:
  void Discard();
  WriteResult CreateInPlace();

  std::string path_;       // the file replaced: the target, links followed
  std::string temporary_;  // the new file beside it; empty in place
  bool in_place_ = false;
#ifdef _WIN32
  bool TakeTargetsDescription();
  void* handle_ = nullptr;
  // Made by Create, so that nothing is allocated once a file is made: the
  // paths as the wide calls take them, and the attribute bits and access
  // list that the new file keeps of the one it replaces.
  std::wstring wide_path_;
  std::wstring wide_temporary_;
  unsigned long kept_attributes_ = 0;
  std::vector<char> kept_access_list_;
  // The rename that puts the new file in the target's place, filled in
  // ahead; and the interrupt handler's record of the temporary file.
  std::vector<char> rename_info_;
  int slot_ = -1;
#else
  WriteResult CopyTemporaryInPlace();
  int fd_ = -1;
  // The new file has no name yet (Linux's O_TMPFILE): Commit links it as
  // link_name_, drawn by Create.
  bool unnamed_ = false;
  std::string link_name_;
  bool target_exists_ = false;
  int slot_ = -1;  // the interrupt handler's record of the temporary file
#endif
};

// The calling thread's last system error: errno, on Windows GetLastError().
// Read at once after the call that failed; later calls may change it.
int LastSystemError();

// Why a file could not be written at `path`, in the system's few words,
// when it can tell: "No such folder" (the path's folder is not there),
// "Disk full" (`last_error`, the LastSystemError of the failure, says so,
// or the folder's disk has no room left), "Read-only file system",
// "Permission denied" (the folder may not be written, the file is
// read-only, or `last_error` says access was refused), "In use by another
// program" (Windows). "" when it cannot tell.
std::string WhyCannotWrite(const std::string& path, int last_error);

// Outcome of creating a file that must be new.
enum class NewFileResult {
  kCreated,       // an empty file of that name is now there, made by this call
  kExists,        // something of that name is there already; nothing changed
  kCannotCreate,  // missing folder, no permission, a name not valid
};

// A name that CreateNewFile took, held until its content is in place: an
// interrupt of the program (SIGINT, SIGTERM, SIGHUP; on Windows a console's
// Ctrl+C, Ctrl+Break or closing) meanwhile removes the file if it is still
// empty, so that no empty table is left claiming the name.
class NewFileClaim {
 public:
  NewFileClaim() = default;
  ~NewFileClaim();
  NewFileClaim(const NewFileClaim&) = delete;
  NewFileClaim& operator=(const NewFileClaim&) = delete;

 private:
  friend NewFileResult CreateNewFile(const std::string& path, NewFileClaim* claim);
  int slot_ = -1;
};

// Creates an empty file at `path` only when nothing of that name is there,
// in one step, so that of two programs trying the same name only one gets
// it. The new file gets what a plain create gives it. With `claim`, the new
// file is held by it from its creation on.
NewFileResult CreateNewFile(const std::string& path, NewFileClaim* claim = nullptr);

// True when `byte` begins a two-byte character in the system's code page
// (a Windows code page such as 932); always false where texts are UTF-8.
bool IsLeadByte(char byte);

// The CPU time the calling thread has used so far, where the system
// counts it finely enough to time a single read; -1 where it does not
// (Windows counts it in scheduler ticks of about 15 ms).
std::chrono::nanoseconds ThreadCpuTime();

// A block of memory for a store that fills large blocks one after another
// (a long list of texts). A block of kLargeBlockSize or more is made of
// huge pages where the system has them: each 4 KB page faulted in costs
// 10 to 25 µs on a virtual machine, 5 ms and more a megabyte, and a 2 MB
// page costs about what one of them does. Smaller blocks, and every block
// where there are no huge pages, are plain memory. The bytes are not
// cleared. Not copyable.
inline constexpr std::size_t kLargeBlockSize = std::size_t{2} << 20;
class LargeBlock {
 public:
  LargeBlock() = default;
  // A block of at least `size` bytes; whole huge pages from
  // kLargeBlockSize up where the system has them. Throws std::bad_alloc
  // when there is no memory.
  explicit LargeBlock(std::size_t size);
  ~LargeBlock();
  LargeBlock(LargeBlock&& other) noexcept { Take(other); }
  LargeBlock& operator=(LargeBlock&& other) noexcept {
    LargeBlock gone(std::move(*this));
    Take(other);
    return *this;
  }
  LargeBlock(const LargeBlock&) = delete;
  LargeBlock& operator=(const LargeBlock&) = delete;

  char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void Take(LargeBlock& other) {
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, false);
  }

  char* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;  // a mapping of its own, not from the heap
};

// Gives the memory the program has freed back to the system where the
// heap would keep it for later allocations: after the listing and the sort
// of a million names that is tens of megabytes, which the rows, kept in
// large blocks of their own, would not take again.
void ReleaseFreedMemory();

// The local date and time.
struct LocalTime {
  int year = 0;
  int month = 0;   // 1 to 12
  int day = 0;     // 1 to 31
  int hour = 0;    // 0 to 23
  int minute = 0;
  int second = 0;
};
LocalTime GetLocalTime();

// Sorts names as a person of the user's locale would, case ignored.
// Not copyable.
class Collator {
 public:
  // The collation of the user's locale, taken from the environment
  // (LC_ALL, LC_COLLATE, LANG). Where that names no language (unset, C or
  // POSIX) the root collation is used, which still ignores case.
  Collator();
  // The collation of the named ICU locale ("" for the root collation).
  explicit Collator(const char* locale);
  ~Collator();
  Collator(const Collator&) = delete;
  Collator& operator=(const Collator&) = delete;

  // Appends to *key the sort key of `text` (UTF-8; bytes that are not
  // valid UTF-8 count as U+FFFD). Comparing two keys bytewise (memcmp)
  // compares the texts. A key ends in one zero byte and holds no other.
  void AppendSortKey(std::string_view text, std::string* key) const;

  // The ICU locale in use ("" for the root collation).
  const std::string& locale() const { return locale_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string locale_;
};

// The ICU locale that Collator() uses for the given environment values
// (each may be null): the first of them that is set and not empty decides.
// ICU side only: Windows takes the user's locale from the system.
std::string CollationLocaleFor(const char* lc_all, const char* lc_collate,
                               const char* lang);

}  // namespace platform

#endif  // LOGCOLLECTOR_PLATFORM_PLATFORM_H_
