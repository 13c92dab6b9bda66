// The producer's entry point on POSIX systems: the arguments are handed on as they are.
#include "tools/selfpack/commands.h"

int main(int argc, char** argv)
{
	return selfpack::Main(argc, argv);
}
