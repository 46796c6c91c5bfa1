// Generic helpers the framework's tools offer for any element type (VornicToolExtensions), the
// two-level dictionary, and the tab-file separators.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace quen {

template <class K1, class K2, class V>
class MultiKeyDictionary {
 public:
  // The inner map of `key1`, made (and kept) empty when there is none.
  std::map<K2, V>& operator[](const K1& key1) { return maps_[key1]; }
  bool ContainsKey(const K1& key1, const K2& key2) const {
    auto it = maps_.find(key1);
    return it != maps_.end() && it->second.count(key2) > 0;
  }
  bool ContainsKey(const K1& key1) const { return maps_.count(key1) > 0; }
  size_t Count() const { return maps_.size(); }

 private:
  std::map<K1, std::map<K2, V>> maps_;
};

struct VnTabFileDef {
  static inline const std::vector<char> Separators = {'\t'};
};

namespace VornicToolExtensions {

// True only if every item was new; the new ones are added either way.
template <class T, class Items>
bool AddRange(std::set<T>& set, const Items& items) {
  bool all_new = true;
  for (const auto& item : items) all_new = set.insert(item).second && all_new;
  return all_new;
}

template <class T>
bool VnContains(const std::vector<T>* source, const T& value) {
  return source && std::find(source->begin(), source->end(), value) != source->end();
}

template <class T, class Test>
std::vector<T> VnFilter(const std::vector<T>* source, Test test) {
  std::vector<T> out;
  if (source)
    for (const auto& e : *source)
      if (test(e)) out.push_back(e);
  return out;
}

template <class K, class V, class Test>
std::map<K, V> VnFilter(const std::map<K, V>* source, Test test) {
  std::map<K, V> out;
  if (source)
    for (const auto& [k, v] : *source)
      if (test(k, v)) out.emplace(k, v);
  return out;
}

template <class T>
std::vector<T> VnFirst(const std::vector<T>* source, int num) {
  if (!source || num <= 0) return {};
  size_t n = std::min(source->size(), static_cast<size_t>(num));
  return std::vector<T>(source->begin(), source->begin() + static_cast<std::ptrdiff_t>(n));
}

template <class T>
std::optional<T> VnFirstOrDefault(const std::vector<T>* source) {
  if (!source || source->empty()) return std::nullopt;
  return source->front();
}

template <class T>
std::string VnJoin(const std::vector<T>& source, const std::string& separator) {
  std::ostringstream out;
  bool first = true;
  for (const auto& e : source) {
    if (!first) out << separator;
    first = false;
    out << e;
  }
  return out.str();
}

template <class T>
std::vector<T> VnLast(const std::vector<T>* source, int num) {
  if (!source || num <= 0) return {};
  size_t n = std::min(source->size(), static_cast<size_t>(num));
  return std::vector<T>(source->end() - static_cast<std::ptrdiff_t>(n), source->end());
}

template <class T>
std::optional<T> VnLastOrDefault(const std::vector<T>* source) {
  if (!source || source->empty()) return std::nullopt;
  return source->back();
}

template <class T>
std::vector<T> VnToList(const std::vector<T>& source) { return source; }
template <class T>
std::vector<T> VnToArray(const std::vector<T>& source) { return source; }

template <class T, class Equal = std::equal_to<T>>
std::vector<T> VnUnion(const std::vector<T>& first, const std::vector<T>& second, Equal equal = {}) {
  std::vector<T> out;
  auto add = [&](const T& e) {
    for (const auto& o : out)
      if (equal(o, e)) return;
    out.push_back(e);
  };
  for (const auto& e : first) add(e);
  for (const auto& e : second) add(e);
  return out;
}

// Fisher–Yates with a fresh generator: for n from the count down to 2, swap r in [0, n) with n − 1.
template <class T>
void Shuffle(std::vector<T>& list) {
  std::mt19937_64 rng{std::random_device{}()};
  for (size_t n = list.size(); n >= 2; --n) {
    std::uniform_int_distribution<size_t> pick(0, n - 1);
    std::swap(list[pick(rng)], list[n - 1]);
  }
}

}  // namespace VornicToolExtensions
}  // namespace quen
