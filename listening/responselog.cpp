#include "responselog.h"
