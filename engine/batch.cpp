/*
 * Parses a "K/N" shard and marks which planned rows that shard converts. ParseShard reads both
 * numbers through ParseCount and then checks their ranges. The one-output RowsOfShard sends each
 * row to the shard of the last row planned under the same path. The overload for several variants
 * joins rows that share a path through any of their outputs, using union-find, and sends each
 * group by its root, which is the group's highest row.
 */
#include "engine/batch.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <unordered_map>

namespace {

// The whole text must be an int: "3x" fails the end check, "" fails the empty check, and a number
// too large for int fails through ec.
bool ParseCount(const std::string& text, int& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

TShard ParseShard(const std::string& text) {
  // Only the first slash splits the text, so "1/2/3" leaves "2/3" for Count, which ParseCount
  // rejects.
  const size_t slash = text.find('/');
  TShard s;
  if (slash == std::string::npos || !ParseCount(text.substr(0, slash), s.Index) ||
      !ParseCount(text.substr(slash + 1), s.Count))
    throw std::invalid_argument("expected K/N (shard K of N, counted from 0), got \"" + text + "\"");
  if (s.Count < 1) throw std::invalid_argument("the shard count must be at least 1, got \"" + text + "\"");
  if (s.Index < 0 || s.Index >= s.Count)
    throw std::invalid_argument("the shard number must be 0 to " + std::to_string(s.Count - 1) + ", got \"" + text + "\"");
  return s;
}

std::vector<bool> RowsOfShard(const std::vector<TPlannedOutput>& plan, TShard shard) {
  std::unordered_map<std::string, size_t> lastHolder;
  for (size_t i = 0; i < plan.size(); ++i)
    if (!plan[i].Path.empty()) lastHolder[plan[i].Path] = i;
  std::vector<bool> mine(plan.size());
  for (size_t i = 0; i < plan.size(); ++i) {
    // With rows 0 and 3 both named "a.jpg" and Count 2, both rows have owner 3 and go to shard 1.
    // A row with an empty path owns itself.
    const size_t owner = plan[i].Path.empty() ? i : lastHolder[plan[i].Path];
    mine[i] = int(owner % size_t(shard.Count)) == shard.Index;
  }
  return mine;
}

std::vector<bool> RowsOfShard(const std::vector<TPlannedOutput>& plan, TShard shard, int variants) {
  if (variants <= 1) return RowsOfShard(plan, shard);
  const size_t v = size_t(variants), rows = plan.size() / v;
  // Rows that share a name form a group (union-find, each group's root its last row).
  std::vector<size_t> parent(rows);
  for (size_t r = 0; r < rows; ++r) parent[r] = r;
  auto root = [&](size_t r) {
    while (parent[r] != r) r = parent[r] = parent[parent[r]];
    return r;
  };
  std::unordered_map<std::string, size_t> holder;
  for (size_t i = 0; i < rows * v; ++i) {
    if (plan[i].Path.empty()) continue;
    auto [it, fresh] = holder.emplace(plan[i].Path, i / v);
    if (fresh) continue;
    const size_t a = root(it->second), b = root(i / v);
    // The larger root becomes the parent, so a root is always its group's highest row. If rows 1
    // and 4 share a name, and rows 4 and 6 share another, all three rows have root 6.
    if (a != b) parent[std::min(a, b)] = std::max(a, b);
  }
  std::vector<bool> mine(rows);
  for (size_t r = 0; r < rows; ++r) mine[r] = int(root(r) % size_t(shard.Count)) == shard.Index;
  return mine;
}
