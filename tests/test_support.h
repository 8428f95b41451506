// Helpers shared by the tests: temporary folders, files, child processes.
#ifndef LOGCOLLECTOR_TESTS_TEST_SUPPORT_H_
#define LOGCOLLECTOR_TESTS_TEST_SUPPORT_H_

#include <functional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace testing_support {

// The path separator of this system.
#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// `path` written with "/", in this system's form.
std::string NativePath(std::string path);

// A new folder under the temporary folder, removed with all it holds when
// the object goes. Its path ends in the separator. The folder is open to every user, so
// that a test may run a child as an unprivileged user inside it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + relative, written with "/" and given in this system's form.
  std::string operator/(const std::string& relative) const;

 private:
  std::string path_;
};

// Writes `bytes` to `path`, creating missing folders on the way.
void WriteFile(const std::string& path, const std::string& bytes);
// The whole content of `path`; fails the test when it cannot be read.
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
// Makes the file at `path` read-only.
void MakeReadOnly(const std::string& path);
// Names of the entries of `folder`, sorted, without "." and "..".
std::vector<std::string> FolderEntries(const std::string& folder);

struct ProcessResult {
  int exit_status = -1;  // -1 when the child did not exit normally
  long peak_memory_kb = 0;  // the child's maximum resident set size
  std::string out;
  std::string err;
  std::string Describe() const;  // for failure messages
};

struct ProcessOptions {
  std::string working_folder{};  // empty: the test's own
  // POSIX only:
  bool as_unprivileged_user = false;  // drop to "nobody" when root
  long file_size_limit = -1;   // RLIMIT_FSIZE in bytes, -1 for none
};

// Runs `args` (args[0] is the program's path) with no input and returns
// what it printed and how it ended.
ProcessResult RunProcess(const std::vector<std::string>& args,
                         const ProcessOptions& options = {});

#ifdef _WIN32
// Starts `program` with CreateProcessA, inheriting handles, in
// `working_folder` (empty: the test's own). Fails the test, naming the
// error, when the child cannot be started.
bool StartChild(const std::string& program, std::string command_line, STARTUPINFOA* startup,
                const std::string& working_folder, PROCESS_INFORMATION* process);
// Waits for a started child to end, closes its handles and returns its
// exit status.
int WaitForChild(const PROCESS_INFORMATION& process);
#else
// Runs `work` in a forked child that, when the tests run as root, first
// drops to the user "nobody", and returns what `work` returned.
std::string RunInUnprivilegedChild(const std::function<std::string()>& work);

// A user that a test becomes in a child: plain numbers, no account needed.
struct TestUser {
  unsigned uid = 0;
  unsigned gid = 0;                 // the primary group
  std::vector<unsigned> groups{};   // the supplementary groups
};
// Runs `work` in a forked child that first becomes `user` (root only: the
// caller skips otherwise), and returns what `work` returned.
std::string RunInChildAs(const TestUser& user, const std::function<std::string()>& work);
#endif

}  // namespace testing_support

#endif  // LOGCOLLECTOR_TESTS_TEST_SUPPORT_H_
