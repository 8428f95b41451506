#include "collect/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

#include "collect/collect_error.h"

namespace collect {
namespace {

constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
// Every member is dated 1980-01-01 00:00, the first date a zip can hold,
// so that the same table always gives the same bytes.
constexpr std::uint16_t kDosDate = (1 << 5) | 1;
constexpr std::uint16_t kDosTime = 0;
// Sizes follow each member's data (its size is known only then).
constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
constexpr std::uint16_t kDeflated = 8;
// A member is deflated in blocks of this size.
constexpr std::size_t kBlock = 1 << 18;
// The sink gets the archive in pieces of about this size.
constexpr std::size_t kSinkBlock = 1 << 20;

void Put16(std::string* out, std::uint32_t value) {
  out->push_back(static_cast<char>(value & 0xFF));
  out->push_back(static_cast<char>((value >> 8) & 0xFF));
}

void Put32(std::string* out, std::uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

void Put64(std::string* out, std::uint64_t value) {
  Put32(out, static_cast<std::uint32_t>(value & kMax32));
  Put32(out, static_cast<std::uint32_t>(value >> 32));
}

std::uint32_t Clamp32(std::uint64_t value) {
  return value >= kMax32 ? kMax32 : static_cast<std::uint32_t>(value);
}

}  // namespace

// One block of a member: its bytes, the end of the block before, and
// once a thread is done with it, its deflated bytes and their CRC.
struct ZipWriter::Block {
  std::shared_ptr<const std::string> input;
  std::shared_ptr<const std::string> previous;
  std::vector<char> output;
  std::uint32_t crc = 0;
  std::exception_ptr error;
  bool done = false;
};

struct ZipWriter::Deflater {
  explicit Deflater(int level) {
    if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::bad_alloc();
    }
  }
  ~Deflater() { deflateEnd(&z); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Deflates the block as the next part of its member's stream, ending on
  // a byte boundary without ending the stream.
  void Run(Block* block) {
    const std::string& input = *block->input;
    deflateReset(&z);
    if (block->previous) {
      const std::string& previous = *block->previous;
      const std::size_t window = std::min<std::size_t>(previous.size(), kWindow);
      deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(previous.data() + previous.size() - window),
                           static_cast<uInt>(window));
    }
    block->crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(input.data()), static_cast<uInt>(input.size())));
    block->output.resize(deflateBound(&z, static_cast<uLong>(input.size())) + 64);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z.avail_in = static_cast<uInt>(input.size());
    std::size_t made = 0;
    for (;;) {
      z.next_out = reinterpret_cast<Bytef*>(block->output.data() + made);
      z.avail_out = static_cast<uInt>(block->output.size() - made);
      const int result = deflate(&z, Z_SYNC_FLUSH);
      made = block->output.size() - z.avail_out;
      if (result != Z_OK && result != Z_BUF_ERROR) throw std::bad_alloc();
      if (z.avail_in == 0 && z.avail_out > 0) break;
      block->output.resize(block->output.size() * 2);
    }
    block->output.resize(made);
  }

  static constexpr std::size_t kWindow = 32768;
  z_stream z = {};
};

ZipWriter::ZipWriter(std::function<bool(std::string_view)> sink, int level, unsigned threads)
    : sink_(std::move(sink)), level_(level) {
  pending_.reserve(kSinkBlock + kBlock);
  try {
    for (unsigned i = 0; i < threads; ++i) {
      auto deflater = std::make_shared<Deflater>(level_);
      threads_.emplace_back([this, deflater] { Work(deflater.get()); });
    }
  } catch (const std::system_error&) {
    // No thread to be had: the ones made do the work, or the caller's.
  }
  if (threads_.empty()) own_deflater_ = std::make_unique<Deflater>(level_);
}

ZipWriter::~ZipWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void ZipWriter::Work(Deflater* deflater) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    std::shared_ptr<Block> block = queue_.front();
    queue_.pop_front();
    lock.unlock();
    try {
      deflater->Run(block.get());
    } catch (...) {
      block->error = std::current_exception();
    }
    lock.lock();
    block->done = true;
    block_done_.notify_all();
  }
}

void ZipWriter::Emit(std::string_view bytes) {
  pending_.append(bytes);
  offset_ += bytes.size();
  if (pending_.size() >= kSinkBlock) Flush();
}

void ZipWriter::Flush() {
  if (pending_.empty()) return;
  if (!sink_(pending_)) throw CollectError("Stream write error");
  pending_.clear();
}

void ZipWriter::Begin(const std::string& name) {
  EndMember();
  Member member;
  member.name = name;
  member.offset = offset_;
  std::string header;
  Put32(&header, 0x04034b50);
  Put16(&header, 20);  // version needed: deflate
  Put16(&header, kFlagDataDescriptor);
  Put16(&header, kDeflated);
  Put16(&header, kDosTime);
  Put16(&header, kDosDate);
  Put32(&header, 0);  // CRC and sizes: in the descriptor after the data
  Put32(&header, 0);
  Put32(&header, 0);
  Put16(&header, static_cast<std::uint32_t>(name.size()));
  Put16(&header, 0);
  header += name;
  members_.push_back(std::move(member));
  open_ = true;
  previous_.reset();
  Emit(header);
}

void ZipWriter::Write(std::string_view bytes) {
  while (open_ && !bytes.empty()) {
    if (!input_) {
      input_ = std::make_shared<std::string>();
      input_->reserve(kBlock);
    }
    const std::size_t room = kBlock - input_->size();
    const std::size_t taken = std::min(room, bytes.size());
    input_->append(bytes.data(), taken);
    bytes.remove_prefix(taken);
    if (input_->size() == kBlock) Submit();
  }
}

// Hands the block being filled to the threads, or deflates it here.
void ZipWriter::Submit() {
  if (!input_ || input_->empty()) return;
  auto block = std::make_shared<Block>();
  block->input = input_;
  block->previous = previous_;
  previous_ = std::move(input_);
  input_.reset();
  if (threads_.empty()) {
    own_deflater_->Run(block.get());
    block->done = true;
    in_order_.push_back(std::move(block));
    EmitDone(true);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(block);
    in_order_.push_back(std::move(block));
  }
  work_ready_.notify_one();
  // A few blocks a thread in flight, no more: memory stays bounded.
  EmitDone(false);
}

// Emits the blocks done, in order; waits for those in flight when there
// are too many, or for all of them.
void ZipWriter::EmitDone(bool wait_for_all) {
  const std::size_t most = 2 * threads_.size() + 1;
  for (;;) {
    std::shared_ptr<Block> block;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (in_order_.empty()) return;
      const bool must_wait = wait_for_all || in_order_.size() > most;
      if (must_wait) {
        block_done_.wait(lock, [this] { return in_order_.front()->done; });
      } else if (!in_order_.front()->done) {
        return;
      }
      block = std::move(in_order_.front());
      in_order_.pop_front();
    }
    if (block->error) std::rethrow_exception(block->error);
    Member& member = members_.back();
    member.crc = static_cast<std::uint32_t>(
        crc32_combine(member.crc, block->crc, static_cast<z_off_t>(block->input->size())));
    member.size += block->input->size();
    member.compressed += block->output.size();
    Emit(std::string_view(block->output.data(), block->output.size()));
  }
}

void ZipWriter::EndMember() {
  if (!open_) return;
  open_ = false;
  Submit();
  EmitDone(true);
  previous_.reset();
  // The blocks end on a byte without ending the stream: an empty final
  // block of fixed codes ends it.
  static constexpr char kLastBlock[] = {0x03, 0x00};
  members_.back().compressed += sizeof kLastBlock;
  Emit(std::string_view(kLastBlock, sizeof kLastBlock));
  const Member& member = members_.back();
  std::string descriptor;
  Put32(&descriptor, 0x08074b50);
  Put32(&descriptor, member.crc);
  if (member.size >= kMax32 || member.compressed >= kMax32) {
    Put64(&descriptor, member.compressed);
    Put64(&descriptor, member.size);
  } else {
    Put32(&descriptor, static_cast<std::uint32_t>(member.compressed));
    Put32(&descriptor, static_cast<std::uint32_t>(member.size));
  }
  Emit(descriptor);
}

void ZipWriter::Finish() {
  EndMember();
  const std::uint64_t directory_offset = offset_;
  std::string directory;
  for (const Member& member : members_) {
    std::string extra;
    if (member.size >= kMax32) Put64(&extra, member.size);
    if (member.compressed >= kMax32) Put64(&extra, member.compressed);
    if (member.offset >= kMax32) Put64(&extra, member.offset);
    const bool zip64 = !extra.empty();
    if (zip64) {
      std::string field;
      Put16(&field, 0x0001);
      Put16(&field, static_cast<std::uint32_t>(extra.size()));
      extra = field + extra;
    }
    Put32(&directory, 0x02014b50);
    Put16(&directory, zip64 ? 45 : 20);  // made by: MS-DOS, this version
    Put16(&directory, zip64 ? 45 : 20);
    Put16(&directory, kFlagDataDescriptor);
    Put16(&directory, kDeflated);
    Put16(&directory, kDosTime);
    Put16(&directory, kDosDate);
    Put32(&directory, member.crc);
    Put32(&directory, Clamp32(member.compressed));
    Put32(&directory, Clamp32(member.size));
    Put16(&directory, static_cast<std::uint32_t>(member.name.size()));
    Put16(&directory, static_cast<std::uint32_t>(extra.size()));
    Put16(&directory, 0);  // comment
    Put16(&directory, 0);  // disk
    Put16(&directory, 0);  // internal attributes
    Put32(&directory, 0);  // external attributes
    Put32(&directory, Clamp32(member.offset));
    directory += member.name;
    directory += extra;
    if (directory.size() >= kSinkBlock) {
      Emit(directory);
      directory.clear();
    }
  }
  Emit(directory);
  const std::uint64_t directory_size = offset_ - directory_offset;
  const std::uint64_t count = members_.size();
  std::string end;
  if (count >= 0xFFFF || directory_size >= kMax32 || directory_offset >= kMax32) {
    const std::uint64_t record_offset = offset_;
    Put32(&end, 0x06064b50);
    Put64(&end, 44);
    Put16(&end, 45);
    Put16(&end, 45);
    Put32(&end, 0);
    Put32(&end, 0);
    Put64(&end, count);
    Put64(&end, count);
    Put64(&end, directory_size);
    Put64(&end, directory_offset);
    Put32(&end, 0x07064b50);
    Put32(&end, 0);
    Put64(&end, record_offset);
    Put32(&end, 1);
  }
  Put32(&end, 0x06054b50);
  Put16(&end, 0);
  Put16(&end, 0);
  Put16(&end, count >= 0xFFFF ? 0xFFFF : static_cast<std::uint32_t>(count));
  Put16(&end, count >= 0xFFFF ? 0xFFFF : static_cast<std::uint32_t>(count));
  Put32(&end, Clamp32(directory_size));
  Put32(&end, Clamp32(directory_offset));
  Put16(&end, 0);
  Emit(end);
  Flush();
}

}  // namespace collect
