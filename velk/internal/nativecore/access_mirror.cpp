#include "velk/internal/nativecore/access_mirror.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/strings.h"

namespace velk::nativecore {

namespace {

using platform::AccessNode;
using platform::AccessStates;

// Equal texts, compared inline a word at a time: most labels are short, and
// a call to memcmp for each would cost more than the comparison.
[[gnu::always_inline]] inline bool sameText(const std::string& a, const std::string& b) noexcept {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x = 0, y = 0;
    std::memcpy(&x, p + i, 8);
    std::memcpy(&y, q + i, 8);
    if (x != y) return false;
  }
  for (; i < n; ++i) {
    if (p[i] != q[i]) return false;
  }
  return true;
}

bool sameRun(const platform::AccessTextRun& a, const platform::AccessTextRun& b) noexcept {
  return a.Start == b.Start && a.End == b.End && a.Size == b.Size && a.Weight == b.Weight &&
         a.Italic == b.Italic && a.Underline == b.Underline && a.Strikethrough == b.Strikethrough &&
         std::memcmp(a.Color, b.Color, 4) == 0 && std::memcmp(a.Background, b.Background, 4) == 0 &&
         a.Heading == b.Heading && a.Family == b.Family && a.Link == b.Link;
}

// A double's bits: a value compares equal to itself, NaN included, so that
// an unchanged NaN is not sent again every frame.
[[gnu::always_inline]] inline std::uint64_t bits(double v) noexcept { return std::bit_cast<std::uint64_t>(v); }

// Every field. The scalars are folded into one difference without a branch
// each; the texts follow only when they all match.
bool sameNode(const AccessNode& a, const AccessNode& b) noexcept {
  const std::uint64_t scalars =
      (a.ID ^ b.ID) | static_cast<std::uint64_t>(a.Parent ^ b.Parent) |
      static_cast<std::uint64_t>(a.Role ^ b.Role) | static_cast<std::uint64_t>(a.States ^ b.States) |
      static_cast<std::uint64_t>(a.Actions ^ b.Actions) |
      (reinterpret_cast<std::uintptr_t>(a.WebView) ^ reinterpret_cast<std::uintptr_t>(b.WebView)) |
      (bits(a.Bounds.X) ^ bits(b.Bounds.X)) | (bits(a.Bounds.Y) ^ bits(b.Bounds.Y)) |
      (bits(a.Bounds.W) ^ bits(b.Bounds.W)) | (bits(a.Bounds.H) ^ bits(b.Bounds.H)) | (bits(a.Min) ^ bits(b.Min)) |
      (bits(a.Max) ^ bits(b.Max)) | (bits(a.Now) ^ bits(b.Now)) | (bits(a.Step) ^ bits(b.Step)) |
      static_cast<std::uint64_t>(a.SelStart ^ b.SelStart) | static_cast<std::uint64_t>(a.SelEnd ^ b.SelEnd) |
      static_cast<std::uint64_t>(a.Level ^ b.Level) | static_cast<std::uint64_t>(a.PosInSet ^ b.PosInSet) |
      static_cast<std::uint64_t>(a.SetSize ^ b.SetSize) | (a.TextRuns.size() ^ b.TextRuns.size());
  if (scalars != 0 || !sameText(a.Label, b.Label) || !sameText(a.Value, b.Value) ||
      !sameText(a.Placeholder, b.Placeholder) || !sameText(a.Description, b.Description)) {
    return false;
  }
  for (std::size_t i = 0; i < a.TextRuns.size(); ++i) {
    if (!sameRun(a.TextRuns[i], b.TextRuns[i])) return false;
  }
  return true;
}

bool changed(AccessStates a, AccessStates b, AccessStates bits) noexcept { return ((a ^ b) & bits) != 0; }

bool selectableRow(const AccessNode& n) noexcept {
  return AccessRow(n.Role) && (n.States & platform::kStateSelectable) != 0;
}

// The groups a node sends: every group that applies to it when forced, else
// those whose inputs changed.
AccessGroups groupsOf(const AccessNode* old, const AccessNode& n) {
  using namespace platform;
  const bool forced = old == nullptr;
  const AccessNode& a = forced ? n : *old;
  const bool role = a.Role != n.Role;
  AccessGroups g = 0;
  if (forced || role || changed(a.States, n.States, kStateSegment) ||
      (n.Role == kRoleTextField &&
       changed(a.States, n.States, kStateSearchField | kStateSecure | kStateMultiLine))) {
    g |= kGroupRole;
  }
  if (forced || role || a.Label != n.Label) g |= kGroupTitle;
  if (forced || changed(a.States, n.States, kStateDisabled)) g |= kGroupEnabled;
  if (forced || changed(a.States, n.States, kStateExpanded)) g |= kGroupExpanded;
  if (n.Role == kRoleSlider && (forced || role || changed(a.States, n.States, kStateVertical))) {
    g |= kGroupOrientation;
  }
  if (Ranged(n.Role) && (forced || role || a.Min != n.Min || a.Max != n.Max)) g |= kGroupRange;
  // The value reads the role, so a role change re-sends it too.
  if (forced || role || a.Value != n.Value || a.Now != n.Now ||
      (AccessToggle(n.Role) && changed(a.States, n.States, kStateChecked | kStateMixed)) ||
      (n.Role == kRoleDisclosure && changed(a.States, n.States, kStateExpanded)) ||
      (n.Role == kRoleStaticText && a.Label != n.Label) || (n.Role == kRoleHeading && a.Level != n.Level) ||
      (Ranged(n.Role) && a.Min != n.Min)) {
    g |= kGroupValue;
  }
  if (n.Level > 0 && n.Role != kRoleHeading && (forced || role || a.Level != n.Level)) g |= kGroupLevel;
  if (n.Role == kRoleTreeItem && (forced || role || changed(a.States, n.States, kStateExpanded))) {
    g |= kGroupDisclosed;
  }
  if (n.PosInSet > 0 && (forced || a.PosInSet != n.PosInSet)) g |= kGroupIndex;
  if (selectableRow(n) && (forced || !selectableRow(a) || changed(a.States, n.States, kStateChecked))) {
    g |= kGroupSelected;
  }
  if (forced || a.Placeholder != n.Placeholder) g |= kGroupPlaceholder;
  if (n.Role == kRoleColumnHeader &&
      (forced || role || changed(a.States, n.States, kStateSortedAscending | kStateSortedDescending))) {
    g |= kGroupSort;
  }
  if (forced || a.Description != n.Description) g |= kGroupHelp;
  if (AccessText(n.Role) &&
      (forced || role || a.Value != n.Value || a.SelStart != n.SelStart || a.SelEnd != n.SelEnd)) {
    g |= kGroupText;
  }
  return g;
}

}  // namespace

const AccessDelta& AccessMirror::Apply(const platform::AccessTree& tree, const Claimable& claimable) {
  AccessDelta& d = delta_;
  d.Created.clear();
  d.Removed.clear();
  d.Nodes.clear();
  d.Parents.clear();
  d.Children.clear();
  d.TopLevelChanged = d.LayoutChanged = d.FocusChanged = false;
  d.Announcements = tree.Announcements;
  ++serial_;

  const auto& in = tree.Nodes;
  const std::size_t n = in.size();

  // The usual frame repeats the last tree. Its unchanged prefix needs
  // comparisons only; when that is the whole tree and nothing outside it
  // can change the structure (no web view to claim, no repeated ID), the
  // last tree's parents, children, top level and table rows stand as they
  // are: only the flags of the table entries are reset.
  std::size_t same = 0;
  if (n == nodes_.size()) {
    while (same < n && in[same].ID == nodes_[same].ID && !states_[same].skip && sameNode(nodes_[same], in[same]))
      ++same;
    if (same == n && reusable_) {
      for (AccessTableDelta& t : d.Tables) t.CountChanged = t.SelectionChanged = false;
      noteFocus(tree.Focus);
      return d;
    }
  }
  d.TopLevel.clear();

  // What the later passes read of each node, kept compact so that they do
  // not walk the whole records again. A parent must come before its child:
  // an index outside the list, or one naming the node itself or a later node
  // (a cycle), makes the node top-level.
  ids_.resize(n);
  parent_of_.assign(n, -1);
  web_of_.assign(n, nullptr);
  child_start_.assign(n + 1, 0);
  table_nodes_.clear();
  const auto note = [&](std::size_t i, const AccessNode& node) {
    ids_[i] = node.ID;
    web_of_[i] = node.WebView;
    if (AccessTableLike(node.Role)) table_nodes_.push_back(i);
    const std::int64_t p = node.Parent;
    if (p >= 0 && static_cast<std::uint64_t>(p) < i && !states_[static_cast<std::size_t>(p)].skip) {
      parent_of_[i] = p;
      ++child_start_[static_cast<std::size_t>(p) + 1];
    }
  };

  // Match each node with the element of its ID. The usual frame repeats the
  // last tree's IDs in the same order and needs no lookup; the first node
  // that differs sends the rest through the lookup.
  for (std::size_t k = 0; k < same; ++k) note(k, nodes_[k]);
  std::size_t i = same;
  if (n == nodes_.size()) {
    for (; i < n; ++i) {
      const AccessNode& node = in[i];
      if (node.ID != nodes_[i].ID || states_[i].skip) break;
      if (!sameNode(nodes_[i], node)) {
        const AccessGroups g = groupsOf(&nodes_[i], node);
        if (g != 0) d.Nodes.push_back({i, g, (g & kGroupValue) != 0});
        nodes_[i] = node;
      }
      note(i, node);
    }
  }
  if (i < n || n != nodes_.size()) {
    std::unordered_map<std::uint64_t, std::size_t> index;
    index.reserve(n);
    std::vector<AccessNode> nodes(n);
    std::vector<State> states(n);
    std::vector<char> taken(nodes_.size(), 0);
    for (std::size_t k = 0; k < n; ++k) {
      const AccessNode& node = in[k];
      if (!index.emplace(node.ID, k).second) {
        // A repeated ID would make a second element under one name.
        nodes[k] = node;
        states[k].skip = true;
        continue;
      }
      const auto old = index_.find(node.ID);
      if (old != index_.end() && !taken[old->second]) {
        const std::size_t o = old->second;
        taken[o] = 1;
        states[k] = std::move(states_[o]);
        nodes[k] = std::move(nodes_[o]);
        if (!sameNode(nodes[k], node)) {
          const AccessGroups g = groupsOf(&nodes[k], node);
          if (g != 0) d.Nodes.push_back({k, g, (g & kGroupValue) != 0});
          nodes[k] = node;
        }
      } else {
        nodes[k] = node;
        states[k].born = serial_;
        d.Created.push_back(node.ID);
        d.Nodes.push_back({k, groupsOf(nullptr, node), false});
        d.LayoutChanged = true;
      }
    }
    for (std::size_t o = 0; o < nodes_.size(); ++o) {
      if (!taken[o] && !states_[o].skip) {
        d.Removed.push_back(nodes_[o].ID);
        d.LayoutChanged = true;
      }
    }
    nodes_ = std::move(nodes);
    states_ = std::move(states);
    index_ = std::move(index);
    parent_of_.assign(n, -1);
    child_start_.assign(n + 1, 0);
    table_nodes_.clear();
    for (std::size_t k = 0; k < n; ++k) {
      if (!states_[k].skip) note(k, nodes_[k]);
    }
  }

  for (std::size_t k = 0; k < n; ++k) child_start_[k + 1] += child_start_[k];
  child_list_.resize(child_start_[n]);
  {
    // Fill in order, each parent's cursor starting at its span.
    std::vector<std::size_t>& cursor = cursor_;
    cursor.assign(child_start_.begin(), child_start_.end() - 1);
    for (std::size_t k = 0; k < n; ++k) {
      if (parent_of_[k] >= 0) child_list_[cursor[static_cast<std::size_t>(parent_of_[k])]++] = k;
    }
  }

  claimed_.clear();
  for (std::size_t k = 0; k < n; ++k) {
    State& st = states_[k];
    if (st.skip) continue;
    const std::int64_t p = parent_of_[k];
    if (p < 0) d.TopLevel.push_back(k);
    const bool top = p < 0;
    const std::uint64_t parent_id = top ? 0 : ids_[static_cast<std::size_t>(p)];
    if (!st.placed || st.top != top || st.parent_id != parent_id) {
      st.placed = true;
      st.top = top;
      st.parent_id = parent_id;
      d.Parents.push_back({k, p});
    }

    platform::WebView* web_view = web_of_[k];
    if (web_view != nullptr) {
      if (std::find(claimed_.begin(), claimed_.end(), web_view) != claimed_.end() ||
          (claimable && !claimable(web_view))) {
        web_view = nullptr;
      } else {
        claimed_.push_back(web_view);
      }
    }
    const std::size_t c0 = child_start_[k], c1 = child_start_[k + 1];
    bool differ = web_view != st.web_view || st.children.size() != c1 - c0;
    for (std::size_t c = c0; !differ && c < c1; ++c) differ = st.children[c - c0] != ids_[child_list_[c]];
    if (differ) {
      st.web_view = web_view;
      st.children.clear();
      AccessChildrenDelta cd{k, web_view, {}};
      for (std::size_t c = c0; c < c1; ++c) {
        st.children.push_back(ids_[child_list_[c]]);
        cd.Children.push_back(child_list_[c]);
      }
      d.Children.push_back(std::move(cd));
      d.LayoutChanged = true;
    }
  }

  // Table entries keep their lists' storage from one tree to the next.
  std::size_t tables = 0;
  for (std::size_t k : table_nodes_) {
    const AccessNode& node = nodes_[k];
    if (tables == d.Tables.size()) d.Tables.emplace_back();
    AccessTableDelta& t = d.Tables[tables++];
    t.Index = k;
    t.Rows.clear();
    t.VisibleRows.clear();
    t.SelectedRows.clear();
    t.Unpositioned.clear();
    t.CountChanged = t.SelectionChanged = false;
    chosen_.clear();
    for (std::size_t c = child_start_[k]; c < child_start_[k + 1]; ++c) {
      const std::size_t r = child_list_[c];
      const AccessNode& row = nodes_[r];
      if (!AccessRow(row.Role) || (node.SetSize > 0 && row.PosInSet == 0)) continue;
      if (row.PosInSet == 0) t.Unpositioned.emplace_back(r, static_cast<std::int64_t>(t.Rows.size()));
      t.Rows.push_back(r);
      if ((row.States & platform::kStateScrolledOut) == 0) t.VisibleRows.push_back(r);
      if (selectableRow(row) && (row.States & platform::kStateChecked) != 0) {
        t.SelectedRows.push_back(r);
        chosen_.push_back(row.ID);
      }
    }
    State& st = states_[k];
    // A negative size is no size: a row count is never below zero.
    t.Count = node.SetSize > 0 ? node.SetSize : static_cast<std::int64_t>(t.Rows.size());
    if (t.Count != st.count) {
      st.count = t.Count;
      t.CountChanged = true;
    }
    if (chosen_ != st.chosen) {
      st.chosen = chosen_;
      t.SelectionChanged = st.born != serial_;
    }
  }
  d.Tables.resize(tables);

  bool top_same = top_ids_.size() == d.TopLevel.size();
  for (std::size_t k = 0; top_same && k < d.TopLevel.size(); ++k) top_same = top_ids_[k] == ids_[d.TopLevel[k]];
  if (!top_same) {
    top_ids_.clear();
    for (std::size_t k : d.TopLevel) top_ids_.push_back(ids_[k]);
    d.TopLevelChanged = true;
  }

  reusable_ = true;
  for (std::size_t k = 0; reusable_ && k < n; ++k) reusable_ = web_of_[k] == nullptr && !states_[k].skip;
  noteFocus(tree.Focus);
  return d;
}

void AccessMirror::noteFocus(std::uint64_t focus) {
  if (focus == focus_) return;
  focus_ = focus;
  delta_.FocusChanged = focus_ != 0 && index_.contains(focus_);
}

void AccessMirror::Clear() {
  reusable_ = false;
  nodes_.clear();
  states_.clear();
  index_.clear();
  top_ids_.clear();
  focus_ = 0;
}

const platform::AccessNode* AccessMirror::Find(std::uint64_t id) const {
  const auto it = index_.find(id);
  return it == index_.end() ? nullptr : &nodes_[it->second];
}

const platform::AccessNode* AccessMirror::Claimer(const platform::WebView* web_view) const {
  if (web_view == nullptr) return nullptr;
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    if (states_[i].web_view == web_view) return &nodes_[i];
  }
  return nullptr;
}

std::int64_t AccessMirror::HitTest(double x, double y) const {
  std::int64_t hit = -1;
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    if (!states_[i].skip && nodes_[i].Bounds.Contains(x, y)) hit = static_cast<std::int64_t>(i);
  }
  return hit;
}

AccessValue AccessValueOf(const platform::AccessNode& node) {
  using namespace platform;
  const auto number = [](double v) { return AccessValue{AccessValueKind::Number, v, {}}; };
  if (node.Role == kRoleDisclosure) return number((node.States & kStateExpanded) != 0 ? 1 : 0);
  if (AccessToggle(node.Role)) {
    if ((node.States & kStateMixed) != 0) return number(2);
    return number((node.States & kStateChecked) != 0 ? 1 : 0);
  }
  if (Ranged(node.Role)) return node.Now < node.Min ? AccessValue{} : number(node.Now);
  if (node.Role == kRoleStaticText) return {AccessValueKind::Text, 0, node.Label};
  if (node.Role == kRoleHeading && node.Level > 0) return number(static_cast<double>(node.Level));
  if (!node.Value.empty() || AccessText(node.Role)) return {AccessValueKind::Text, 0, node.Value};
  return {};
}

namespace {

// Walks the characters of UTF-8 text (each invalid byte one U+FFFD) with
// their UTF-16 widths.
template <typename F>
void eachChar(std::string_view s, F&& f) {
  while (!s.empty()) {
    const base::RuneAt r = base::DecodeRune(s);
    if (!f(r.rune > 0xFFFF ? std::size_t{2} : std::size_t{1})) return;
    s.remove_prefix(r.width);
  }
}

}  // namespace

std::size_t UTF16Length(std::string_view value) noexcept {
  std::size_t units = 0;
  eachChar(value, [&](std::size_t w) {
    units += w;
    return true;
  });
  return units;
}

UnitRange AccessSelectionUnits(std::string_view value, std::int64_t sel_start, std::int64_t sel_end) noexcept {
  std::int64_t chars = 0;
  eachChar(value, [&](std::size_t) {
    ++chars;
    return true;
  });
  const std::int64_t start = std::clamp<std::int64_t>(sel_start, 0, chars);
  const std::int64_t end = std::max(start, std::clamp<std::int64_t>(sel_end, 0, chars));
  UnitRange r;
  std::int64_t i = 0;
  eachChar(value, [&](std::size_t w) {
    if (i >= end) return false;
    (i < start ? r.Location : r.Length) += w;
    ++i;
    return true;
  });
  return r;
}

UnitSpan ClampUnits(std::size_t units, std::uint64_t location, std::uint64_t length) noexcept {
  const std::size_t start = static_cast<std::size_t>(std::min<std::uint64_t>(location, units));
  // start + length can wrap: anything beyond the text stops at its end.
  const std::size_t end = length >= units - start ? units : start + static_cast<std::size_t>(length);
  return {start, end};
}

std::string AccessStringForRange(std::string_view value, std::uint64_t location, std::uint64_t length) {
  const std::u16string units = base::ToUTF16(value);
  const UnitSpan span = ClampUnits(units.size(), location, length);
  return base::FromUTF16(std::u16string_view(units).substr(span.Start, span.End - span.Start));
}

CharRange AccessUnitsToCharacters(std::string_view value, std::uint64_t location, std::uint64_t length) {
  const std::u16string units = base::ToUTF16(value);
  const UnitSpan span = ClampUnits(units.size(), location, length);
  // Characters decoded from a run of units: a surrogate pair is one, an
  // unpaired surrogate one too.
  const auto decoded = [&](std::size_t a, std::size_t b) {
    std::int64_t chars = 0;
    for (std::size_t k = a; k < b; ++k, ++chars) {
      const char16_t u = units[k];
      if (u >= 0xD800 && u < 0xDC00 && k + 1 < b && units[k + 1] >= 0xDC00 && units[k + 1] < 0xE000) ++k;
    }
    return chars;
  };
  const std::int64_t from = decoded(0, span.Start);
  return {from, from + decoded(span.Start, span.End)};
}

std::vector<std::size_t> UTF16Offsets(std::string_view value) {
  std::vector<std::size_t> offsets{0};
  eachChar(value, [&](std::size_t w) {
    offsets.push_back(offsets.back() + w);
    return true;
  });
  return offsets;
}

}  // namespace velk::nativecore
