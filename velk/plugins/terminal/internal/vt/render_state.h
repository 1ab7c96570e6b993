// The read side of a terminal: a snapshot taken in one short update while the
// terminal is locked, then read row by row and cell by cell without it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "velk/plugins/terminal/internal/vt/vt.h"

namespace velk::vt {

// 0 narrow, 1 wide, 2 and 3 spacer cells without a character of their own.
using Wide = uint8_t;

struct Cell {
  int32_t Codepoint = 0;
  bool Grapheme = false;  // further code points follow (CellGraphemes)
  uint16_t Style = 0;     // equal ids mean equal styles
  vt::Wide Wide = 0;
  bool Hyperlink = false;
  RGB Background;  // a palette background keeps its index in R
  bool HasBackground = false;
  bool Palette = false;
};

struct Color {
  uint8_t Kind = 0;  // 0 default, 1 palette, 2 RGB
  uint8_t Index = 0;
  vt::RGB RGB;
  bool operator==(const Color&) const = default;
};

struct Style {
  Color FG, BG, UnderlineColor;
  bool Bold = false, Italic = false, Faint = false, Blink = false, Inverse = false, Invisible = false,
       Strikethrough = false, Overline = false;
  int Underline = 0;  // 0 none, 1 single, then the library's kinds
  bool operator==(const Style&) const = default;

  // Escape text that sets this style from scratch: ESC "[0;...m".
  std::string SGR() const;
};

struct Colors {
  RGB Background, Foreground, Cursor;
  bool HasCursor = false;
  RGB Palette[256];
};

struct Cursor {
  bool InView = false;
  int X = 0, Y = 0;
  bool WideTail = false, Visible = false, Blinking = false, Password = false;
  CursorStyle Style = 0;
};

// 2 (the library's FULL): the whole screen changed; else only dirty rows.
using Dirty = int32_t;

class RenderState {
 public:
  RenderState() = default;
  ~RenderState() { Free(); }
  RenderState(RenderState&& o) noexcept;
  RenderState& operator=(RenderState&& o) noexcept;
  RenderState(const RenderState&) = delete;
  RenderState& operator=(const RenderState&) = delete;

  // Releases the library objects; a freed render state can be freed again.
  void Free();

  base::Error BeginUpdate(const Terminal& t);
  void EndUpdate();
  base::Error Update(const Terminal& t);
  void Clean();

  vt::Dirty Dirty() const;
  std::pair<int, int> Size() const;
  vt::Colors Colors() const;
  vt::Cursor Cursor() const;

  // Binds the row iterator to this update's rows, before the first.
  base::Error Rows();
  bool NextRow();
  bool RowDirty() const;
  bool RowWrapped() const;
  vt::RowID RowID() const;
  // (first column, last column, true), or (0, 0, false) without a selection.
  std::tuple<int, int, bool> RowSelection() const;
  // The current row's cells; valid until the next RowCells or Free.
  const std::vector<Cell>& RowCells();
  Style CellStyle(int x) const;
  std::vector<uint32_t>& CellGraphemes(int x, std::vector<uint32_t>& buf) const;

 private:
  friend base::Result<RenderState> NewRenderState();
  void* h_ = nullptr;
  void* rows_ = nullptr;
  void* cells_ = nullptr;
  std::vector<Cell> raw_;
};

base::Result<RenderState> NewRenderState();

}  // namespace velk::vt
