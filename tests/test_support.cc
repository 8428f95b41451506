/*
 * Gives the tests temporary folders, small file helpers and child processes whose output and exit
 * status they can check, with one implementation for Windows and one for POSIX. TempDir underlies
 * the rest: RunProcess keeps captured output in one on Windows and a copy of the program in one on
 * POSIX. On POSIX, a child is forked, changes its user if asked, and sends its results through
 * pipes, which the parent empties before it waits for the child's end. Failures are reported
 * through googletest, so the helpers must run inside a test.
 */
#include "tests/test_support.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

namespace testing_support {

namespace fs = std::filesystem;

#ifndef _WIN32
namespace {

// In a child: gives up root for the user "nobody"; false when it cannot.
bool DropToNobody() {
  // Without root there is nothing to give up, and the child goes on as the user it already is.
  if (geteuid() != 0) return true;
  const passwd* nobody = getpwnam("nobody");
  // The user changes last: once root is gone, the process may no longer set its groups. Any step
  // that fails stops the chain and gives false.
  return nobody != nullptr && setgroups(0, nullptr) == 0 &&
         setgid(nobody->pw_gid) == 0 && setuid(nobody->pw_uid) == 0;
}

}  // namespace
#endif

std::string NativePath(std::string path) {
  std::replace(path.begin(), path.end(), '/', kSeparator);
  return path;
}

std::string TempDir::operator/(const std::string& relative) const {
  // Plain joining works because path_ ends in the separator. Wildcards and a trailing "/" in
  // `relative` are kept, so a test can build patterns and folder names this way.
  return path_ + NativePath(relative);
}

#ifdef _WIN32

TempDir::TempDir() {
  // Tells apart the folders that one process makes within the same clock tick; the process id and
  // the tick count separate processes.
  static std::atomic<unsigned> counter{0};
  const fs::path folder = fs::temp_directory_path() /
                          ("logcollector-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(GetTickCount64()) + "-" + std::to_string(counter++));
  std::error_code error;
  // False also means that the folder already exists, so a name clash fails the test instead of
  // sharing a folder.
  if (!fs::create_directories(folder, error)) ADD_FAILURE() << "cannot create " << folder;
  path_ = folder.string() + kSeparator;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Read-only files would stay behind otherwise.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    SetFileAttributesA(it->path().string().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  fs::remove_all(path_, ignored);
}

#else

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") +
                        "/logcollector-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's in `pattern`, so path_ must be taken from it
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot create a temporary folder from " << pattern;
  }
  // mkdtemp makes the folder for its owner alone (0700); this opens it to the other users.
  chmod(pattern.c_str(), 0777);
  path_ = pattern + "/";
}

TempDir::~TempDir() {
  // Give back every permission a test took away, so that all goes.
  std::error_code ignored;
  // The iterator enters a folder when it is advanced, after the body has run for that folder. One
  // that a test closed with mode 0 is thus open again by the time its entries are read.
  for (auto it = fs::recursive_directory_iterator(
           path_, fs::directory_options::skip_permission_denied, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // chmod follows a link and would change its target, which may lie outside this folder.
    if (!it->is_symlink(ignored)) chmod(it->path().c_str(), 0777);
  }
  fs::remove_all(path_, ignored);
}

#endif

void WriteFile(const std::string& path, const std::string& bytes) {
  const fs::path parent = fs::path(path).parent_path();
  // A bare file name has an empty parent, for which there is no folder to create.
  if (!parent.empty()) fs::create_directories(parent);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // ASSERT_TRUE returns from this function only, which has to be void for it; the calling test is
  // marked as failed but runs on.
  ASSERT_TRUE(file.good()) << "cannot write " << path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // EXPECT, since an ASSERT cannot return from a function with a value: an unreadable file fails
  // the test and yields an empty string.
  EXPECT_TRUE(file.good()) << "cannot read " << path;
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

bool Exists(const std::string& path) {
  std::error_code ignored;
  // Looks at the link itself, so a symbolic link whose target is gone still counts as existing.
  return fs::exists(fs::symlink_status(path, ignored));
}

void MakeReadOnly(const std::string& path) {
#ifdef _WIN32
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY)) << path;
#else
  ASSERT_EQ(chmod(path.c_str(), 0444), 0) << path;
#endif
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // The order in which a folder gives its entries is unspecified; sorting lets tests compare the
  // whole list.
  std::sort(names.begin(), names.end());
  return names;
}

std::string ProcessResult::Describe() const {
  return "exit status " + std::to_string(exit_status) + "\n--- stdout ---\n" +
         out + "--- stderr ---\n" + err;
}

#ifdef _WIN32

namespace {

// Quotes one argument as the C runtime splits a command line.
std::string QuoteArgument(const std::string& arg) {
  std::string quoted = "\"";
  // Backslashes are held back until the next character is known, because they need doubling only
  // in front of a quote.
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Before a quote, n backslashes become 2n + 1, the last of which escapes the quote: one
    // becomes three. Before any other character they stay as they are, so a\b is unchanged.
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, '\\');
  return quoted + "\"";
}

}  // namespace

// `command_line` is a copy because CreateProcessA takes a writable buffer. On success the caller
// owns both handles in `process` and passes them to WaitForChild.
bool StartChild(const std::string& program, std::string command_line, STARTUPINFOA* startup,
                const std::string& working_folder, PROCESS_INFORMATION* process) {
  // Wine now and then fails to start a process while others start and end
  // beside it (seen once in a parallel ctest run): a start is tried again
  // before the test fails for it.
  DWORD error = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) Sleep(200);
    if (CreateProcessA(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       working_folder.empty() ? nullptr : working_folder.c_str(), startup,
                       process)) {
      return true;
    }
    // Read at once, before another system call can overwrite it.
    error = GetLastError();
  }
  ADD_FAILURE() << "cannot start " << program << " (error " << error << ")";
  return false;
}

int WaitForChild(const PROCESS_INFORMATION& process) {
  // Waits without a time limit, so a child that hangs hangs the test too.
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return static_cast<int>(code);
}

ProcessResult RunProcess(const std::vector<std::string>& args, const ProcessOptions& options) {
  ProcessResult result;
  // Output goes to files here, not pipes, so the child cannot block on a full pipe and nothing
  // needs reading until it has ended. The folder goes when this function returns.
  TempDir capture;
  // TRUE makes the handles inheritable; without it the child could not use them as its standard
  // streams.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const std::string out_path = capture / "out";
  const std::string err_path = capture / "err";
  HANDLE out = CreateFileA(out_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE err = CreateFileA(err_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  std::string command_line;
  for (const std::string& arg : args) command_line += QuoteArgument(arg) + " ";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  const bool started =
      StartChild(args[0], command_line, &startup, options.working_folder, &process);
  // The child has its own inherited handles by now; the parent's are closed whether or not the
  // start succeeded.
  CloseHandle(out);
  CloseHandle(err);
  CloseHandle(in);
  // The exit status is still -1 here, and StartChild has already failed the test.
  if (!started) return result;
  result.exit_status = WaitForChild(process);
  result.out = ReadFile(out_path);
  result.err = ReadFile(err_path);
  return result;
}

#else


namespace {

// Runs `work` in a forked child after `become` (which says whether it
// succeeded) and returns what `work` returned.
std::string RunInChild(const std::function<bool()>& become,
                       const std::function<std::string()>& work) {
  // A forked child works on its own copy of memory, so its answer has to come back through a pipe.
  int channel[2];
  if (pipe(channel) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  const pid_t child = fork();
  // The child leaves by _exit on each path shown here. Returning would run the rest of the test
  // twice, and exit() would run the parent's exit handlers and flush its copied buffers again.
  if (child == 0) {
    close(channel[0]);
    if (!become()) _exit(125);
    // A failed expectation inside `work` is recorded in the child's copy of the test state and
    // lost with it; `work` should put what matters in the string.
    const std::string answer = work();
    const char* data = answer.data();
    std::size_t left = answer.size();
    while (left > 0) {
      // write may take only part of the data, so the loop carries on from where it stopped.
      const ssize_t written = write(channel[1], data, left);
      if (written <= 0) _exit(1);
      data += written;
      left -= static_cast<std::size_t>(written);
    }
    _exit(0);
  }
  // As long as the parent holds a writing end, read would never report the end of the data.
  close(channel[1]);
  std::string answer;
  char buffer[4096];
  // Reading comes before waiting: a child with more to say than the pipe holds would block in
  // write while the parent blocked in waitpid.
  for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;) {
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the child that changed its user failed";
  return answer;
}

}  // namespace

std::string RunInUnprivilegedChild(const std::function<std::string()>& work) {
  return RunInChild(DropToNobody, work);
}

std::string RunInChildAs(const TestUser& user, const std::function<std::string()>& work) {
  return RunInChild(
      [&] {
        const std::vector<gid_t> groups(user.groups.begin(), user.groups.end());
        // Groups before user, as in DropToNobody. An empty list clears the supplementary groups
        // inherited from root.
        return setgroups(groups.size(), groups.data()) == 0 && setgid(user.gid) == 0 &&
               setuid(user.uid) == 0;
      },
      work);
}

ProcessResult RunProcess(const std::vector<std::string>& args_given,
                         const ProcessOptions& options) {
  std::vector<std::string> args = args_given;
  // The build tree may lie in a folder that "nobody" cannot enter (a clone
  // under /root): such a child runs a copy of the program.
  TempDir program_copy;
  // The copy lives in program_copy, which is destroyed on return, after the child has ended.
  if (options.as_unprivileged_user) {
    args[0] = program_copy / fs::path(args[0]).filename().string();
    fs::copy_file(args_given[0], args[0]);
    // Lets any user read and run the copy, whatever the mode of the original.
    chmod(args[0].c_str(), 0755);
  }
  int out_pipe[2];
  int err_pipe[2];
  ProcessResult result;
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
    ADD_FAILURE() << "pipe failed";
    return result;
  }
  const pid_t child = fork();
  if (child == 0) {
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    const int null_input = open("/dev/null", O_RDONLY);
    dup2(null_input, STDIN_FILENO);
    close(out_pipe[0]);
    close(err_pipe[0]);
    // Done while the child still has the test's rights, so the working folder may be one that
    // "nobody" could not enter.
    if (!options.working_folder.empty() &&
        chdir(options.working_folder.c_str()) != 0) {
      _exit(126);
    }
    // 0 is a real limit, under which no file can grow; only negative values mean none. Soft and
    // hard limits are set alike, so that an unprivileged program cannot raise its own.
    if (options.file_size_limit >= 0) {
      const rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                         static_cast<rlim_t>(options.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The last step before the program starts, since the ones above may need the rights it gives
    // up.
    if (options.as_unprivileged_user && !DropToNobody()) _exit(125);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    // A relative program path is resolved here, after chdir, and so against the working folder.
    execv(argv[0], argv.data());
    // Reached only when execv fails. 125, 126 and 127 tell a failed change of user, a failed chdir
    // and a failed start apart.
    _exit(127);
  }
  // With the parent's writing ends closed, each pipe reports its end once the child's side is
  // closed.
  close(out_pipe[1]);
  close(err_pipe[1]);
  // Read both pipes together, so that a child filling one never blocks.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_pipes = 2;
  char buffer[65536];
  while (open_pipes > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // poll skips negative descriptors, which marks a finished pipe. Any event counts, not just
      // POLLIN: a closed pipe may show only POLLHUP, and the read then returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  int status = 0;
  rusage usage{};
  // wait4 reports the resources of this one child, where getrusage would mix in the children that
  // ended earlier.
  wait4(child, &status, 0, &usage);
  // A child killed by a signal has no exit status and gives -1.
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.peak_memory_kb = usage.ru_maxrss;
  return result;
}

#endif  // _WIN32

}  // namespace testing_support
