#include "platform/platform.h"

namespace platform {

// Huge pages on Windows need a privilege users do not have: plain memory.
LargeBlock::LargeBlock(std::size_t size) : data_(new char[size]), size_(size) {}

LargeBlock::~LargeBlock() { delete[] data_; }

// The Windows heap gives large freed blocks back by itself.
void ReleaseFreedMemory() {}

}  // namespace platform
