// --blocks-serial's settings: the UART the colour-block requests come on.
#ifndef HUEPILOT_BLOCKS_SETTINGS_H
#define HUEPILOT_BLOCKS_SETTINGS_H

#include "drive_line/serial_line.h"

// The speed of PATH without :BAUD, in bits per second: the Pixy2 UART's.
const long defaultBlocksSerialRate = 115200;

struct BlocksSettings {
  SerialTarget uart;  // its path empty: no colour-block replies
};

#endif
