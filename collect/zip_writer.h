// A zip archive written front to back into any byte sink, as a workbook
// needs it: each member deflated as its bytes arrive, then the central
// directory. Nothing is seeked back to, so the sink may be a file that
// only grows; sizes beyond 4 GiB take the zip64 records.
//
// A member's bytes are deflated in blocks on threads of their own, each
// block primed with the end of the one before (as one stream would see
// it) and ended on a byte, so that the blocks join into one deflate stream
// whose bytes do not depend on how many threads made them.
#ifndef LOGCOLLECTOR_COLLECT_ZIP_WRITER_H_
#define LOGCOLLECTOR_COLLECT_ZIP_WRITER_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace collect {

class ZipWriter {
 public:
  // Every byte of the archive goes to `sink`, called on the caller's
  // thread, which returns false when it could not take them all; the
  // writer then throws CollectError "Stream write error". `level` is
  // zlib's: 1 the fastest, 9 the smallest. `threads` deflate (0: the
  // caller's thread does it).
  ZipWriter(std::function<bool(std::string_view)> sink, int level, unsigned threads);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Begins the member `name`, ending the one before.
  void Begin(const std::string& name);
  // Appends to the member begun last.
  void Write(std::string_view bytes);
  // Ends the last member and writes the directory. Nothing may follow.
  void Finish();

 private:
  struct Member {
    std::string name;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t compressed = 0;
    std::uint32_t crc = 0;
  };
  struct Block;
  struct Deflater;

  void EndMember();
  void Submit();
  void EmitDone(bool wait_for_all);
  void Emit(std::string_view bytes);
  void Flush();
  void Work(Deflater* deflater);

  std::function<bool(std::string_view)> sink_;
  int level_;
  std::vector<Member> members_;
  bool open_ = false;
  std::uint64_t offset_ = 0;
  std::string pending_;  // bytes not yet given to the sink

  std::shared_ptr<std::string> input_;             // the block being filled
  std::shared_ptr<const std::string> previous_;    // the member's block before it
  std::unique_ptr<Deflater> own_deflater_;         // without threads

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable block_done_;
  std::deque<std::shared_ptr<Block>> queue_;       // not yet taken by a thread
  std::deque<std::shared_ptr<Block>> in_order_;    // submitted, not yet emitted
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace collect

#endif  // LOGCOLLECTOR_COLLECT_ZIP_WRITER_H_
