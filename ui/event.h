/*
 * Plain data handed by reference through the views' handlers. The field what holds the event's
 * kind and tells which of the mouse, keyDown and message parts to read. Each kind is a bit of its
 * own, so one mask test can cover several. Setting what to evNothing marks an event as used, and
 * group routing stops there.
 */
#pragma once
#include <cstdint>

#include "platform/keys.h"
#include "ui/geometry.h"

// Event kinds (TEvent::what).
constexpr uint16_t evNothing = 0x0000;
constexpr uint16_t evMouseDown = 0x0001;
constexpr uint16_t evMouseUp = 0x0002;
constexpr uint16_t evMouseMove = 0x0004;
constexpr uint16_t evMouseAuto = 0x0008;
constexpr uint16_t evMouseWheel = 0x0020;
constexpr uint16_t evKeyDown = 0x0010;
constexpr uint16_t evCommand = 0x0100;
constexpr uint16_t evBroadcast = 0x0200;
// Covers the bits 0x01 to 0x08; the wheel's bit 0x0020 lies outside, so code that wants the wheel
// as well must test evMouseWheel too.
constexpr uint16_t evMouse = 0x000F;
constexpr uint16_t evKeyboard = 0x0010;
constexpr uint16_t evMessage = 0xFF00;

// Mouse buttons.
constexpr uint8_t mbLeftButton = 0x01;
constexpr uint8_t mbRightButton = 0x02;

class TView;

struct TMouseEvent {
  TPoint where;  // global (screen) coordinates
  uint8_t buttons = 0;
  bool doubleClick = false;
  int wheel = 0;
};

struct TKeyEvent {
  uint16_t keyCode = 0;  // kb:: code
  uint8_t shift = 0;
  uint8_t CharCode() const { return keyCode & 0xFF; }
  uint8_t ScanCode() const { return keyCode >> 8; }
};

struct TMessageEvent {
  uint16_t command = 0;
  void* infoPtr = nullptr;
};

struct TEvent {
  uint16_t what = evNothing;
  TMouseEvent mouse;
  TKeyEvent keyDown;
  TMessageEvent message;
};
