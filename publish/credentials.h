#pragma once
// The broker login, from a file of two lines (user name, password) that only its owner may
// read: a command line would show it in the process list, a readable file to every user.
#include <string>

namespace publish {

struct Credentials {
  std::string user, password;
  Credentials() = default;
  Credentials(const Credentials&) = default;
  Credentials& operator=(const Credentials&) = default;
  ~Credentials();  // the password does not stay behind in freed memory
};

// False with the reason in `why` (never with any of the file's text in it).
bool ReadCredentials(const std::string& path, Credentials& credentials, std::string& why);

}  // namespace publish
