#include "app/run.h"

int main() { tarnwell::run(); }
