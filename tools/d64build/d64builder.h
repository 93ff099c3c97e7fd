// Builds D64 disk images for tests and demos, writing the BAM and the directory itself, apart
// from the simulated drive's code.
#pragma once
