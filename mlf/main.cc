#include "collate.h"

int main() { return run_collate(); }
