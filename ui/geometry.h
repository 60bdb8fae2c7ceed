/*
 * Integer points and half-open rectangles for placing and clipping views. The rectangle's changing
 * methods work in place and do not reorder the corners, so an inverted rectangle can arise and
 * counts as empty.
 */
#pragma once
#include <algorithm>

struct TPoint {
  int x = 0, y = 0;
  bool operator==(const TPoint&) const = default;
  TPoint operator+(const TPoint& o) const { return {x + o.x, y + o.y}; }
  TPoint operator-(const TPoint& o) const { return {x - o.x, y - o.y}; }
};

// A rectangle in the framework's counting: a (left, top) inclusive, b (right, bottom) exclusive.
struct TRect {
  TPoint a, b;
  TRect() = default;
  TRect(int ax, int ay, int bx, int by) : a{ax, ay}, b{bx, by} {}
  TRect(TPoint p1, TPoint p2) : a(p1), b(p2) {}
  bool operator==(const TRect&) const = default;
  void Move(int dx, int dy) { a.x += dx, a.y += dy, b.x += dx, b.y += dy; }
  void Grow(int dx, int dy) { a.x -= dx, a.y -= dy, b.x += dx, b.y += dy; }
  // Rectangles that do not meet give an inverted result: x ranges 0 to 5 and 8 to 10 give a.x 8
  // and b.x 5, so Empty is true and Width is -3.
  void Intersect(const TRect& r) {
    a.x = std::max(a.x, r.a.x), a.y = std::max(a.y, r.a.y);
    b.x = std::min(b.x, r.b.x), b.y = std::min(b.y, r.b.y);
  }
  // Empty rectangles are not left out: their corners stretch the result too.
  void Union(const TRect& r) {
    a.x = std::min(a.x, r.a.x), a.y = std::min(a.y, r.a.y);
    b.x = std::max(b.x, r.b.x), b.y = std::max(b.y, r.b.y);
  }
  bool Contains(TPoint p) const { return p.x >= a.x && p.x < b.x && p.y >= a.y && p.y < b.y; }
  bool Empty() const { return a.x >= b.x || a.y >= b.y; }
  int Width() const { return b.x - a.x; }
  int Height() const { return b.y - a.y; }
};
