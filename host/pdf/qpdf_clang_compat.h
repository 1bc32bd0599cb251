// Force-included before every C++ file that may see qpdf's headers when clang compiles them
// (the fuzz build). qpdf's JSON class holds a nested class whose defaulted virtual destructor
// destroys a std::vector<JSON> while JSON is still incomplete; over gcc's C++20 library,
// whose vector destructor is constexpr, clang instantiates that destructor on the spot and
// fails. Declaring the destructor of std::vector<JSON> as an explicit specialization before
// qpdf's headers, and defining it once JSON is complete, defers it. The definition does what
// the library's own does: the elements are destroyed here, the storage by the vector's base.
#pragma once

#include <vector>

class JSON;
namespace std {
template <>
constexpr vector<JSON>::~vector() noexcept;
} // namespace std

#include <qpdf/JSON.hh>

namespace std {
template <>
constexpr vector<JSON>::~vector() noexcept {
    clear();
}
} // namespace std
