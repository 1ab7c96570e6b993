#include "velk/internal/svg/geom.h"

namespace velk::svg {

Matrix Matrix::Mul(const Matrix&) const noexcept { return *this; }
Point Matrix::Apply(Point p) const noexcept { return p; }
std::optional<Matrix> Matrix::Invert() const noexcept { return std::nullopt; }
double Matrix::Stretch() const noexcept { return 1; }
Matrix Translate(double tx, double ty) noexcept { return {1, 0, 0, 1, tx, ty}; }
Matrix Scale(double sx, double sy) noexcept { return {sx, 0, 0, sy, 0, 0}; }
Matrix Rotation(double) noexcept { return {}; }
Box Box::Union(const Box&) const noexcept { return *this; }
Box Box::Transform(const Matrix&) const noexcept { return *this; }
void Scanner::SkipSpace() noexcept {}
void Scanner::SkipSep() noexcept {}
bool Scanner::Eat(char) noexcept { return false; }
std::string_view Scanner::Ident() noexcept { return {}; }
std::optional<double> Scanner::Number() noexcept { return std::nullopt; }
std::vector<double> Numbers(std::string_view) { return {}; }
Matrix ParseTransform(std::string_view) { return {}; }
int SaturatingFloor(double, int lo, int) noexcept { return lo; }
int SaturatingCeil(double, int lo, int) noexcept { return lo; }

}  // namespace velk::svg
