#include "SerialComm.h"
