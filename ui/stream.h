#pragma once
// Streams of bytes and the registry of object types that can be read from them. Numbers are
// little-endian. A stream keeps the first error in `status`; after it, reads give zeros and
// writes do nothing, so a reader tests the status once at the end instead of after each field.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Stream status values.
constexpr int stOk = 0;
constexpr int stError = -1;      // access error
constexpr int stInitError = -2;  // cannot open the stream
constexpr int stReadError = -3;  // read past the end, or data that does not make sense
constexpr int stWriteError = -4;
constexpr int stGetError = -5;  // an object of a type that is not registered
constexpr int stPutError = -6;  // an object of a type that is not registered

// Open modes of a file stream.
constexpr uint16_t stCreate = 0x3C00;     // create or empty, read and write
constexpr uint16_t stOpenRead = 0x3D00;   // an existing file, reading only
constexpr uint16_t stOpenWrite = 0x3D01;  // an existing file, writing only
constexpr uint16_t stOpen = 0x3D02;       // an existing file, read and write

class TStream;

// An object that can be put on a stream and got back from it by its type number.
class TStreamable {
 public:
  virtual ~TStreamable() = default;
  virtual uint16_t StreamType() const = 0;
  virtual void Read(TStream& s) = 0;
  virtual void Write(TStream& s) const = 0;
};

struct TStreamRec {
  uint16_t objType;
  std::unique_ptr<TStreamable> (*build)();
};

// Makes objects of `rec.objType` readable by TStream::Get; registering a type again replaces it.
void RegisterType(const TStreamRec& rec);

class TStream {
 public:
  virtual ~TStream() = default;

  // Reads exactly n bytes; fewer than n left is a read error and gives zeros.
  void Read(void* buf, size_t n);
  void Write(const void* buf, size_t n);
  uint8_t ReadU8();
  uint16_t ReadU16();
  uint32_t ReadU32();
  // n bytes, after checking that the stream holds them: a damaged count allocates nothing.
  std::string ReadBytes(size_t n);
  void WriteU8(uint8_t v);
  void WriteU16(uint16_t v);
  void WriteU32(uint32_t v);

  // An object: its type number, then its data. Type 0 is the null object (nullptr).
  std::unique_ptr<TStreamable> Get();
  void Put(const TStreamable* obj);

  virtual int64_t GetPos() = 0;
  virtual int64_t GetSize() = 0;
  virtual void Seek(int64_t pos) = 0;
  // The first error stays; Reset clears it.
  void Error(int code, int info = 0);
  void Reset();
  // Bytes left from the position to the end.
  int64_t Left();

  int status = stOk;
  int errorInfo = 0;

 protected:
  // The raw transfers: how many bytes moved.
  virtual size_t RawRead(void* buf, size_t n) = 0;
  virtual size_t RawWrite(const void* buf, size_t n) = 0;
};

// A stream on a file. A file that cannot be opened leaves stInitError with errno in errorInfo.
class TDosStream : public TStream {
 public:
  TDosStream(const std::string& name, uint16_t mode);
  ~TDosStream() override;
  TDosStream(const TDosStream&) = delete;
  TDosStream& operator=(const TDosStream&) = delete;

  int64_t GetPos() override;
  int64_t GetSize() override;
  void Seek(int64_t pos) override;
  // Forces what was written to the file; false (and a write error) when that fails.
  bool Flush();

 protected:
  size_t RawRead(void* buf, size_t n) override;
  size_t RawWrite(const void* buf, size_t n) override;

 private:
  int fd_ = -1;
};

// A stream on bytes held in memory.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  TMemoryStream(const uint8_t* data, size_t size) : bytes_(data, data + size) {}

  int64_t GetPos() override { return static_cast<int64_t>(pos_); }
  int64_t GetSize() override { return static_cast<int64_t>(bytes_.size()); }
  void Seek(int64_t pos) override;
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 protected:
  size_t RawRead(void* buf, size_t n) override;
  size_t RawWrite(const void* buf, size_t n) override;

 private:
  std::vector<uint8_t> bytes_;
  size_t pos_ = 0;
};
