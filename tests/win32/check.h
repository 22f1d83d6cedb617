// A small test harness for the Windows test program (no GoogleTest for mingw here).
// WIN_TEST registers a case; CHECK records a failure and goes on; REQUIRE ends the case.
// The runner prints one line per case and closes with "N passed, N failed, N skipped".
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace wt {

using CaseFn = void (*)();
bool Register(const char* name, CaseFn fn);
void Fail(const char* file, int line, const std::string& what);
[[noreturn]] void Abort(const char* file, int line, const std::string& what);
// Ends the case as skipped (what it needs was not provided), with the reason printed.
[[noreturn]] void Skip(const std::string& why);
int RunAll(const char* filter);

template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <typename T>
std::string Show(const T& v) {
  std::ostringstream s;
  if constexpr (IsVector<T>::value) {
    s << "{";
    for (std::size_t i = 0; i < v.size(); ++i) s << (i ? ", " : "") << Show(v[i]);
    s << "}";
  } else if constexpr (std::is_same_v<T, char> || std::is_same_v<T, unsigned char> ||
                std::is_same_v<T, signed char>) {
    s << static_cast<int>(v);
  } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
    if constexpr (std::is_enum_v<T>) {
      s << static_cast<long long>(v);
    } else {
      s << v << " (0x" << std::hex << static_cast<unsigned long long>(v) << ")";
    }
  } else if constexpr (std::is_pointer_v<T>) {
    s << static_cast<const void*>(v);
  } else {
    s << v;
  }
  return s.str();
}

// Integers compare by value whatever their types (a DWORD against a LONG constant).
template <typename A, typename B>
bool Equal(const A& a, const B& b) {
  if constexpr (std::is_integral_v<A> && std::is_integral_v<B> && !std::is_same_v<A, bool> &&
                !std::is_same_v<B, bool>) {
    return std::cmp_equal(a, b);
  } else {
    return a == b;
  }
}

}  // namespace wt

#define WIN_TEST(name)                                                   \
  static void name();                                                    \
  [[maybe_unused]] static const bool name##_registered = wt::Register(#name, name); \
  static void name()

#define CHECK(cond)                                             \
  do {                                                          \
    if (!(cond)) wt::Fail(__FILE__, __LINE__, "CHECK(" #cond ")"); \
  } while (0)

#define CHECK_EQ(a, b)                                                                    \
  do {                                                                                    \
    const auto& wt_a = (a);                                                               \
    const auto& wt_b = (b);                                                               \
    if (!wt::Equal(wt_a, wt_b))                                                           \
      wt::Fail(__FILE__, __LINE__,                                                        \
               std::string("CHECK_EQ(" #a ", " #b "): ") + wt::Show(wt_a) + " vs " + wt::Show(wt_b)); \
  } while (0)

#define REQUIRE(cond)                                               \
  do {                                                              \
    if (!(cond)) wt::Abort(__FILE__, __LINE__, "REQUIRE(" #cond ")"); \
  } while (0)
