#include "publish/broker_library.h"

#if CITAC_MQTT
#include "platform/shared_library.h"

namespace publish {

namespace {

constexpr const char* kPurpose = " for the broker connection";

// Opened for good: the connection's threads use it until the end.
bool Open(const char* soname, void*& handle, std::string& why) {
  handle = platform::OpenLibrary(soname, kPurpose, why);
  return handle != nullptr;
}

template <class Pointer>
bool Take(void* handle, const char* soname, const char* name, Pointer& to, std::string& why) {
  to = reinterpret_cast<Pointer>(platform::LibraryFunction(handle, soname, name, kPurpose, why));
  return to != nullptr;
}

struct Loaded {
  BrokerLibrary library;
  std::string why;  // empty once loaded
};

Loaded Load() {
  Loaded l;
  void *mosquitto = nullptr, *ssl = nullptr, *crypto = nullptr;
  if (!Open(CITAC_MOSQUITTO_SONAME, mosquitto, l.why) || !Open(CITAC_SSL_SONAME, ssl, l.why) ||
      !Open(CITAC_CRYPTO_SONAME, crypto, l.why))
    return l;
  bool ok = true;
#define CITAC_TAKE(handle, soname, name) \
  ok = ok && Take(handle, soname, #name, l.library.name, l.why);
#define CITAC_FROM_MOSQUITTO(name) CITAC_TAKE(mosquitto, CITAC_MOSQUITTO_SONAME, name)
#define CITAC_FROM_SSL(name) CITAC_TAKE(ssl, CITAC_SSL_SONAME, name)
#define CITAC_FROM_CRYPTO(name) CITAC_TAKE(crypto, CITAC_CRYPTO_SONAME, name)
  CITAC_MOSQUITTO_FUNCTIONS(CITAC_FROM_MOSQUITTO)
  CITAC_SSL_FUNCTIONS(CITAC_FROM_SSL)
  CITAC_CRYPTO_FUNCTIONS(CITAC_FROM_CRYPTO)
#undef CITAC_FROM_CRYPTO
#undef CITAC_FROM_SSL
#undef CITAC_FROM_MOSQUITTO
#undef CITAC_TAKE
  if (ok) l.why.clear();
  return l;
}

}  // namespace

const BrokerLibrary* LoadBrokerLibrary(std::string& why) {
  static const Loaded loaded = Load();
  if (!loaded.why.empty()) {
    why = loaded.why;
    return nullptr;
  }
  return &loaded.library;
}

}  // namespace publish
#endif
