#pragma once
// The program's command numbers, help contexts and command sets.
#include <cstdint>

#include "logging/logging_commands.h"
#include "ui/commands.h"

constexpr uint16_t cmInfo = 110;
constexpr uint16_t cmFrequency = 111;
constexpr uint16_t cmPeriod = 112;
constexpr uint16_t cmPulseWidth = 113;
constexpr uint16_t cmDutyCycle = 114;
constexpr uint16_t cmUserInput1 = 115;
constexpr uint16_t cmUserInput2 = 116;
constexpr uint16_t cmUserInput3 = 117;
constexpr uint16_t cmUserInput4 = 118;
constexpr uint16_t cmUserInput5 = 119;
constexpr uint16_t cmUserInput6 = 120;
constexpr uint16_t cmSelectOutput = 121;
// No action of its own: it only goes with the port, as the old numbering had it.
constexpr uint16_t cmPortReserved = 122;
constexpr uint16_t cmChangeDir = 123;
constexpr uint16_t cmNormalSize = 126;
constexpr uint16_t cmLargeSize = 127;
constexpr uint16_t cmCom1 = 128;
constexpr uint16_t cmCom2 = 129;
constexpr uint16_t cmStartLogging = 130;
constexpr uint16_t cmBeepOn = 134;
constexpr uint16_t cmBeepOff = 135;
constexpr uint16_t cmOpenData = 136;

constexpr uint16_t hcComPort = 1;
constexpr uint16_t hcFrequency = 3;
constexpr uint16_t hcPeriod = 4;
constexpr uint16_t hcPulseWidth = 5;
constexpr uint16_t hcDutyCycle = 6;
constexpr uint16_t hcErrorBeep = 7;
constexpr uint16_t hcScreenMenu = 8;
constexpr uint16_t hcNormalSize = 9;
constexpr uint16_t hcLargeSize = 10;
constexpr uint16_t hcFileMenu = 11;
constexpr uint16_t hcReadData = 12;
constexpr uint16_t hcSaveData = 13;
constexpr uint16_t hcStartLogging = 14;
constexpr uint16_t hcSelectOutput = 15;
constexpr uint16_t hcOpenData = 16;

// The commands that need a chosen port.
inline const TCommandSet PortCommands = {cmFrequency,  cmPeriod,     cmPulseWidth,   cmDutyCycle,
                                         cmUserInput1, cmUserInput2, cmUserInput3,   cmUserInput4,
                                         cmUserInput5, cmUserInput6, cmSelectOutput, cmPortReserved,
                                         cmNormalSize, cmLargeSize,  cmStartLogging};

// The function character sent after "S" for commands cmFrequency..cmUserInput6.
constexpr char FunctionChar(uint16_t command) {
  return command == cmUserInput6 ? 'A' : static_cast<char>('1' + (command - cmFrequency));
}
