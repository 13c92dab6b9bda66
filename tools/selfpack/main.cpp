// selfpack: makes self-extracting packages and looks into them. This file only reads the
// command line; the commands are in commands.h.
#include "platform/platform.h"
#include "tools/selfpack/commands.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

using selfpack::kExitOk;
using selfpack::kExitUsage;

namespace {

const char kToolHelp[] = "Usage: selfpack COMMAND [OPTION]... [ARG]...\n"
						 "Makes self-extracting packages and looks into them.\n"
						 "\n"
						 "Commands:\n"
						 "  create   make a package from files and directories\n"
						 "  list     show the entries of a package\n"
						 "  check    tell whether running a package would succeed\n"
						 "  extract  write a package's files without running it\n"
						 "\n"
						 "  --help     show this help ('selfpack COMMAND --help' for a command's)\n"
						 "  --version  show the version\n"
						 "\n"
						 "Exit status: 0 when the job was done, 1 when it failed, 2 for a usage error.\n";

const char kCreateHelp[] =
	"Usage: selfpack create -o PACKAGE [--target windows|linux] [--stub FILE] [--no-terminator] PATH...\n"
	"Writes PACKAGE: the target's stub followed by one entry per file. A file given is packed\n"
	"under its own name; a directory given contributes the regular files directly inside it,\n"
	"in ascending order of name without regard to letter case.\n"
	"\n"
	"  -o, --output PACKAGE  the package to write (replaced only once it is complete)\n"
	"  --target TARGET       windows (the default) or linux\n"
	"  --stub FILE           the stub to build on, instead of the target's own\n"
	"  --no-terminator       end the payload behind the last content, without the byte 0x00\n";

const char kListHelp[] = "Usage: selfpack list [--json] PACKAGE\n"
						 "Shows each entry's size and name, then the count and the total size.\n"
						 "\n"
						 "  --json  the same as a JSON object, for scripts\n";

const char kCheckHelp[] = "Usage: selfpack check PACKAGE\n"
						  "Reads the whole payload and reports every problem a run of the package would meet:\n"
						  "damage, and names it would not write. Entries that would reach the same file are\n"
						  "reported as warnings. Exits 0 only when running the package would succeed.\n";

const char kExtractHelp[] = "Usage: selfpack extract [-C DIR] PACKAGE\n"
							"Writes the package's files as running it would, without running it and without a\n"
							"staging file, whichever its target.\n"
							"\n"
							"  -C, --directory DIR  write into DIR instead of the current directory\n";

// A mistake on the command line, as the one line that explains it.
struct UsageError
{
	std::string message;
};

// Walks a command's arguments: options (with a value after them or after '='), operands,
// and "--", after which everything is an operand.
class Arguments
{
public:
	Arguments(std::string command, int argc, char** argv) : command_(std::move(command)), args_(argv, argv + argc) {}

	bool Next()
	{
		if (index_ >= args_.size())
			return false;
		const std::string& arg = args_[index_++];
		inlineValue_.reset();
		isOption_ = !operandsOnly_ && arg.size() > 1 && arg[0] == '-';
		if (isOption_ && arg == "--")
		{
			operandsOnly_ = true;
			return Next();
		}
		current_ = arg;
		std::size_t equals = arg.find('=');
		if (isOption_ && arg.compare(0, 2, "--") == 0 && equals != std::string::npos)
		{
			current_ = arg.substr(0, equals);
			inlineValue_ = arg.substr(equals + 1);
		}
		return true;
	}

	bool IsOption() const { return isOption_; }
	bool Is(const char* shortName, const char* longName) const
	{
		return (shortName != nullptr && current_ == shortName) || current_ == longName;
	}
	const std::string& Current() const { return current_; }

	std::string Value()
	{
		if (inlineValue_)
			return *inlineValue_;
		if (index_ >= args_.size())
			Fail(current_ + " needs a value");
		return args_[index_++];
	}

	[[noreturn]] void Fail(const std::string& problem) const
	{
		throw UsageError{"selfpack " + command_ + ": " + problem + " (see 'selfpack " + command_ + " --help')"};
	}
	[[noreturn]] void FailUnknown() const { Fail("unknown option '" + current_ + "'"); }

private:
	std::string command_;
	std::vector<std::string> args_;
	std::size_t index_ = 0;
	std::string current_;
	std::optional<std::string> inlineValue_;
	bool isOption_ = false;
	bool operandsOnly_ = false;
};

// The one PACKAGE operand of list, check and extract.
void TakePackage(Arguments& args, std::string& package)
{
	if (!package.empty())
		args.Fail("more than one package given");
	package = args.Current();
}

void RequirePackage(const Arguments& args, const std::string& package)
{
	if (package.empty())
		args.Fail("no package given");
}

int RunCreate(Arguments& args)
{
	selfpack::CreateOptions options;
	while (args.Next())
	{
		if (!args.IsOption())
			options.paths.push_back(args.Current());
		else if (args.Is("-h", "--help"))
			return std::fputs(kCreateHelp, stdout), kExitOk;
		else if (args.Is("-o", "--output"))
			options.output = args.Value();
		else if (args.Is(nullptr, "--stub"))
			options.stub = args.Value();
		else if (args.Is(nullptr, "--no-terminator"))
			options.terminator = false;
		else if (args.Is(nullptr, "--target"))
		{
			std::string target = args.Value();
			if (target == "windows")
				options.target = selfpack::Target::Windows;
			else if (target == "linux")
				options.target = selfpack::Target::Linux;
			else
				args.Fail("unknown target '" + target + "' (windows or linux)");
		}
		else
			args.FailUnknown();
	}
	if (options.output.empty())
		args.Fail("no output given (-o PACKAGE)");
	return selfpack::RunGuarded([&] { return selfpack::Create(options); });
}

int RunList(Arguments& args)
{
	std::string package;
	bool json = false;
	while (args.Next())
	{
		if (!args.IsOption())
			TakePackage(args, package);
		else if (args.Is("-h", "--help"))
			return std::fputs(kListHelp, stdout), kExitOk;
		else if (args.Is(nullptr, "--json"))
			json = true;
		else
			args.FailUnknown();
	}
	RequirePackage(args, package);
	return selfpack::RunGuarded([&] { return selfpack::List(package, json); });
}

int RunCheck(Arguments& args)
{
	std::string package;
	while (args.Next())
	{
		if (!args.IsOption())
			TakePackage(args, package);
		else if (args.Is("-h", "--help"))
			return std::fputs(kCheckHelp, stdout), kExitOk;
		else
			args.FailUnknown();
	}
	RequirePackage(args, package);
	return selfpack::RunGuarded([&] { return selfpack::Check(package); });
}

int RunExtract(Arguments& args)
{
	std::string package;
	std::string directory;
	while (args.Next())
	{
		if (!args.IsOption())
			TakePackage(args, package);
		else if (args.Is("-h", "--help"))
			return std::fputs(kExtractHelp, stdout), kExitOk;
		else if (args.Is("-C", "--directory"))
			directory = args.Value();
		else
			args.FailUnknown();
	}
	RequirePackage(args, package);
	return selfpack::RunGuarded([&] { return selfpack::Extract(package, directory); });
}

// A run that a request to stop cut short ends by that request, once what it was making is
// gone.
int EndOfRun(int exitCode)
{
	SysEndIfInterrupted();
	return exitCode;
}

}  // namespace

int main(int argc, char** argv)
{
	SysCatchInterrupts();
	try
	{
		std::string command = argc > 1 ? argv[1] : "";
		Arguments args(command, argc > 2 ? argc - 2 : 0, argv + 2);
		if (command == "create")
			return EndOfRun(RunCreate(args));
		if (command == "list")
			return EndOfRun(RunList(args));
		if (command == "check")
			return EndOfRun(RunCheck(args));
		if (command == "extract")
			return EndOfRun(RunExtract(args));
		if (command == "--help" || command == "-h")
			return std::fputs(kToolHelp, stdout), kExitOk;
		if (command == "--version")
			return std::printf("selfpack %s\n", SELFPACK_VERSION), kExitOk;
		throw UsageError{command.empty() ? "selfpack: no command given (see 'selfpack --help')"
										 : "selfpack: unknown command '" + command + "' (see 'selfpack --help')"};
	}
	catch (const UsageError& e)
	{
		std::fprintf(stderr, "%s\n", e.message.c_str());
		return kExitUsage;
	}
}
