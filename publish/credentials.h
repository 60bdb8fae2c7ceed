#pragma once
// The broker login, from a file of two lines (user name, password) that only its owner may
// read: a command line would show it in the process list, a readable file to every user.
#include <cstddef>
#include <string>
#include <string_view>

namespace publish {

// A secret's bytes in pages of their own, the one place they are kept: left out of core dumps
// and of swap where the system allows it, wiped before the pages go back. Moved, never copied.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string_view text);
  ~SecretText();
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(SecretText&& other) noexcept;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;

  // Room for `capacity` bytes and the ending NUL, the old text gone; false when no pages
  // could be had.
  bool Reserve(size_t capacity);
  // The room, and how much of it holds the text (at most the capacity reserved).
  char* data() { return text_; }
  void Resize(size_t size);
  const char* c_str() const { return text_ ? text_ : ""; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {c_str(), size_}; }

 private:
  void Release();
  char* text_ = nullptr;
  size_t mapped_ = 0, size_ = 0;
};

struct Credentials {
  std::string user;
  SecretText password;
};

// False with the reason in `why` (never with any of the file's text in it).
bool ReadCredentials(const std::string& path, Credentials& credentials, std::string& why);

}  // namespace publish
