#include "shell/platform.h"
int rivlaneMain(int, char**) { return 0; }
