// selfpack: makes self-extracting packages and looks into them. This file only reads the
// command line; the commands are in commands.h.
#include "platform/platform.h"
#include "tools/selfpack/commands.h"
#include "tools/selfpack/text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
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
						 "  -h, --help  show this help ('selfpack COMMAND --help' for a command's)\n"
						 "  --version   show the version (also after a COMMAND)\n"
						 "\n"
						 "Exit status: 0 when the job was done, 1 when it failed, 2 for a usage error,\n"
						 "141 when standard output was closed before all was written.\n";

const char kCreateHelp[] = "Usage: selfpack create -o PACKAGE [OPTION]... PATH...\n"
						   "Writes PACKAGE: the target's stub followed by one entry per file and folder,\n"
						   "with their modes (for Linux) and times. A file given is packed under its own\n"
						   "name; a directory given contributes its tree, named relative to it, in tar's\n"
						   "order (a folder, then what it holds, each folder's names in ascending order\n"
						   "without regard to letter case). A path a -T list names keeps its folders.\n"
						   "Every input is looked at first: each one refused is named on a line of its own,\n"
						   "and then nothing is written.\n"
						   "\n"
						   "  -o, --output PACKAGE   the package to write: a file is replaced only once\n"
						   "                         complete (a link's target, for a link); a FIFO, a\n"
						   "                         device or '-' (standard output, but no terminal) is\n"
						   "                         written through\n"
						   "  --target TARGET        windows (the default, or the stub's) or linux, whose\n"
						   "                         rules of names apply\n"
						   "  --stub FILE            the stub to build on, instead of the target's own\n"
						   "  --no-integrity         leave out the integrity record, the digests by which\n"
						   "                         the package and 'check' find damage\n"
						   "  --no-terminator        end the payload behind the last content, without the\n"
						   "                         byte 0x00 (then no PATH is needed: the bare stub), and\n"
						   "                         so without the integrity record that follows it\n"
						   "  -C, --directory DIR    take the PATHs (and lists) that follow relative to DIR,\n"
						   "                         itself relative to the -C before it\n"
						   "  -T, --files-from FILE  pack the paths listed in FILE too, one a line;\n"
						   "                         '-' reads them from standard input\n"
						   "  --list-encoding ENC    read the -T lists that have no byte-order mark as\n"
						   "                         utf-8, ansi (the system's code page) or oem (the\n"
						   "                         console's, on Windows), instead of by the files\n"
						   "                         that each reading names\n"
						   "  --null                 the lists of -T end each path by a zero byte (as\n"
						   "                         find -print0 writes them), taken as it stands\n"
						   "  --exclude PATTERN      leave out files and directories whose names match the\n"
						   "                         shell pattern (* ? [...]), or with a slash in it whose\n"
						   "                         paths as given match it; may be given more than once\n"
						   "  -h, --dereference      pack the files that symbolic links inside the\n"
						   "                         directories point to; without it such a link is\n"
						   "                         refused, and a link to a folder always is (a link\n"
						   "                         given as a PATH is always followed)\n"
						   "  -v, --verbose          name each entry as it is packed\n"
						   "  --help                 show this help\n";

const char kListHelp[] = "Usage: selfpack list [-v] [--json] PACKAGE\n"
						 "Shows each entry's size and name, then the count and the total size.\n"
						 "\n"
						 "  -v, --verbose  each entry's mode and time too, as tar -tv shows them,\n"
						 "                 where the package keeps them\n"
						 "  --json         the same as a JSON object, for scripts, with modes and\n"
						 "                 times\n"
						 "  -h, --help     show this help\n";

const char kCheckHelp[] = "Usage: selfpack check [-C DIR] PACKAGE\n"
						  "Reads the whole payload and reports every problem a run of the package would\n"
						  "meet: damage, and names it would not write. Entries that would reach the same\n"
						  "file are reported as warnings. Exits 0 only when running the package would\n"
						  "succeed.\n"
						  "\n"
						  "  -C, --directory DIR   also tell what a run in DIR would do there: warn of\n"
						  "                        each file it would replace (read-only ones too), and\n"
						  "                        report each name it would not write there (another\n"
						  "                        file that DIR's file system takes for it, a folder of\n"
						  "                        the name, a name too long for that file system)\n"
						  "  -h, --help            show this help\n";

const char kExtractHelp[] = "Usage: selfpack extract [-C DIR] [-k] [-O] [--salvage] [-v] PACKAGE [NAME]...\n"
							"Writes the package's files as running it would, without running it and\n"
							"without a staging file, whichever its target. Given NAMEs, only the entries\n"
							"of those names or matching those shell patterns (* ? [...]); a NAME that\n"
							"the package lacks, or a pattern that matches none of its entries, is an\n"
							"error. Of a damaged package nothing is written, as a run of it writes\n"
							"nothing; with an integrity record, each entry is checked against its digest\n"
							"as it is written and left out when it does not match.\n"
							"\n"
							"  -C, --directory DIR   write into DIR instead of the current directory;\n"
							"                        a second -C is taken relative to the first\n"
							"  -k, --keep-old-files  keep a file that exists already, naming it on a line,\n"
							"                        instead of replacing it\n"
							"  -O, --to-stdout       write the contents to standard output, one after\n"
							"                        another, instead of files\n"
							"  --salvage             of a damaged package, write what can be had: the\n"
							"                        entries that match their digests or, where the\n"
							"                        record itself is damaged, every entry unchecked\n"
							"                        (exit 1 all the same; not with -O)\n"
							"  -v, --verbose         name each file as it is written\n"
							"  -h, --help            show this help\n";

// The end of the help of list, check and extract.
const char kPackageFromInputHelp[] = "\n"
									 "PACKAGE '-' reads the package from standard input (a file named '-' is\n"
									 "'./-'). Standard input or a PACKAGE that is no regular file (a pipe) is\n"
									 "first copied whole into a temporary file that nothing else can open: in\n"
									 "$TMPDIR or /tmp (on Windows in %TMP%), with room for the whole package.\n";

// A mistake on the command line, as the one line that explains it.
struct UsageError
{
	std::string message;
};

// Walks a command's arguments: options (with a value after them or after '='), operands,
// and "--", after which everything is an operand. Short options go together as in tar: "-vk"
// is "-v -k", and one that takes a value takes the rest of its word when there is a rest
// ("-opkg", "-Cdir").
class Arguments
{
public:
	// valued: the letters of the command's short options that take a value.
	Arguments(std::string command, int argc, char** argv, std::string valued = "")
		: command_(std::move(command)), args_(argv, argv + argc), valued_(std::move(valued))
	{
	}

	bool Next()
	{
		if (bundled_.empty() && index_ >= args_.size())
			return false;
		const std::string arg = bundled_.empty() ? args_[index_++] : std::exchange(bundled_, "");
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
		else if (isOption_ && arg.size() > 2 && arg[1] != '-')
		{
			current_ = arg.substr(0, 2);
			if (valued_.find(arg[1]) != std::string::npos)
				inlineValue_ = arg.substr(2);
			else
				bundled_ = "-" + arg.substr(2);
		}
		return true;
	}

	bool IsOption() const { return isOption_; }
	// An option that takes a value, which Value then gives.
	bool Is(const char* shortName, const char* longName) const
	{
		return (shortName != nullptr && current_ == shortName) || current_ == longName;
	}
	// An option that takes no value: one attached by '=' is refused, as tar refuses it, so
	// that "--verbose=3" is not taken for what it is not.
	bool IsFlag(const char* shortName, const char* longName) const
	{
		if (!Is(shortName, longName))
			return false;
		if (inlineValue_)
			Fail("option '" + current_ + "' takes no value");
		return true;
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
	[[noreturn]] void FailUnknown() const { Fail("unknown option " + selfpack::Quoted(current_)); }

private:
	std::string command_;
	std::vector<std::string> args_;
	std::size_t index_ = 0;
	std::string current_;
	std::string valued_;
	std::optional<std::string> inlineValue_;
	std::string bundled_;  // the short options left in the word being read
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
	// "-" is standard input: a terminal would have the run wait on the keyboard, as tar knows.
	if (package == "-" && SysIsTerminal(stdin))
		args.Fail("refusing to read a package from a terminal: redirect standard input or give a PACKAGE");
}

int ShowPackageHelp(const char* help)
{
	std::fputs(help, stdout);
	std::fputs(kPackageFromInputHelp, stdout);
	return kExitOk;
}

int ShowVersion()
{
	std::printf("selfpack %s\n", SELFPACK_VERSION);
	return kExitOk;
}

int RunCreate(Arguments& args)
{
	selfpack::CreateOptions options;
	std::filesystem::path directory;
	bool listGiven = false;
	while (args.Next())
	{
		if (!args.IsOption())
			options.paths.push_back({directory, args.Current()});
		else if (args.IsFlag(nullptr, "--help"))
			return std::fputs(kCreateHelp, stdout), kExitOk;
		else if (args.IsFlag(nullptr, "--version"))
			return ShowVersion();
		else if (args.Is("-o", "--output"))
			options.output = args.Value();
		else if (args.Is(nullptr, "--stub"))
			options.stub = args.Value();
		else if (args.IsFlag(nullptr, "--no-terminator"))
			options.terminator = false;
		else if (args.IsFlag(nullptr, "--no-integrity"))
			options.integrity = false;
		else if (args.Is(nullptr, "--target"))
		{
			std::string target = args.Value();
			if (target == "windows")
				options.target = selfpack::Target::Windows;
			else if (target == "linux")
				options.target = selfpack::Target::Linux;
			else
				args.Fail("unknown target " + selfpack::Quoted(target) + " (windows or linux)");
		}
		else if (args.Is("-C", "--directory"))
			directory /= selfpack::PathOf(args.Value());  // relative to the one before, as in tar
		else if (args.Is("-T", "--files-from"))
		{
			options.paths.push_back({directory, args.Value(), true});
			listGiven = true;
		}
		else if (args.Is(nullptr, "--list-encoding"))
		{
			const std::string encoding = args.Value();
			if (encoding == "utf-8")
				options.listEncoding = selfpack::ListEncoding::Utf8;
			else if (encoding == "ansi")
				options.listEncoding = selfpack::ListEncoding::Ansi;
			else if (encoding == "oem")
				options.listEncoding = selfpack::ListEncoding::Oem;
			else
				args.Fail("unknown list encoding " + selfpack::Quoted(encoding) + " (utf-8, ansi or oem)");
		}
		else if (args.Is(nullptr, "--exclude"))
			options.excludes.push_back(args.Value());
		else if (args.IsFlag("-h", "--dereference"))
			options.dereference = true;
		else if (args.IsFlag("-v", "--verbose"))
			options.verbose = true;
		else if (args.IsFlag(nullptr, "--null"))
			options.nullEnded = true;
		else
			args.FailUnknown();
	}
	if (options.output.empty())
		args.Fail("no output given (-o PACKAGE)");
	// A terminal shows a package as garbage and may take its bytes for commands, as tar knows.
	if (options.output == "-" && SysIsTerminal(stdout))
		args.Fail("refusing to write a package to a terminal: redirect standard output or give -o FILE");
	// A package of no files at all is more likely a mistake than a wish, as with tar; a bare
	// stub is asked for by --no-terminator.
	if (options.paths.empty() && options.terminator && !listGiven)
		args.Fail("no PATH given: refusing to make an empty package");
	return selfpack::RunGuarded([&] { return selfpack::Create(options); });
}

int RunList(Arguments& args)
{
	std::string package;
	bool json = false;
	bool verbose = false;
	while (args.Next())
	{
		if (!args.IsOption())
			TakePackage(args, package);
		else if (args.IsFlag("-h", "--help"))
			return ShowPackageHelp(kListHelp);
		else if (args.IsFlag(nullptr, "--version"))
			return ShowVersion();
		else if (args.IsFlag(nullptr, "--json"))
			json = true;
		else if (args.IsFlag("-v", "--verbose"))
			verbose = true;
		else
			args.FailUnknown();
	}
	RequirePackage(args, package);
	return selfpack::RunGuarded([&] { return selfpack::List(package, json, verbose); });
}

int RunCheck(Arguments& args)
{
	std::string package;
	std::string directory;
	while (args.Next())
	{
		if (!args.IsOption())
			TakePackage(args, package);
		else if (args.Is("-C", "--directory"))  // relative to the one before, as in extract
			directory = selfpack::TextOf(selfpack::PathOf(directory) / selfpack::PathOf(args.Value()));
		else if (args.IsFlag("-h", "--help"))
			return ShowPackageHelp(kCheckHelp);
		else if (args.IsFlag(nullptr, "--version"))
			return ShowVersion();
		else
			args.FailUnknown();
	}
	RequirePackage(args, package);
	return selfpack::RunGuarded([&] { return selfpack::Check(package, directory); });
}

int RunExtract(Arguments& args)
{
	selfpack::ExtractOptions options;
	while (args.Next())
	{
		if (!args.IsOption() && options.package.empty())
			options.package = args.Current();
		else if (!args.IsOption())
			options.names.push_back(args.Current());
		else if (args.IsFlag("-h", "--help"))
			return ShowPackageHelp(kExtractHelp);
		else if (args.IsFlag(nullptr, "--version"))
			return ShowVersion();
		else if (args.Is("-C", "--directory"))  // relative to the one before, as in create and tar
			options.directory = selfpack::TextOf(selfpack::PathOf(options.directory) / selfpack::PathOf(args.Value()));
		else if (args.IsFlag("-k", "--keep-old-files"))
			options.keepOldFiles = true;
		else if (args.IsFlag("-O", "--to-stdout"))
			options.toStandardOutput = true;
		else if (args.IsFlag(nullptr, "--salvage"))
			options.salvage = true;
		else if (args.IsFlag("-v", "--verbose"))
			options.verbose = true;
		else
			args.FailUnknown();
	}
	RequirePackage(args, options.package);
	return selfpack::RunGuarded([&] { return selfpack::Extract(options); });
}

// A run that a request to stop cut short ends by that request, once what it was making is
// gone; a package in place (done) is the job done, whatever request came as it was put
// there. Output that could not be written makes the run a failure, as its reader got less; a
// reader that has gone wanted no more, and ends it without a line, as tar and unzip end then.
int EndOfRun(int exitCode, bool done = false)
{
	if (!done)
		SysEndIfInterrupted();
	if (std::fflush(stdout) != 0 || std::ferror(stdout))
	{
		if (errno == EPIPE)
			return selfpack::kExitOutputClosed;
		std::fprintf(stderr, "selfpack: standard output: cannot write: %s\n", std::strerror(errno));
		return selfpack::kExitFailed;
	}
	return exitCode;
}

}  // namespace

int selfpack::Main(int argc, char** argv)
{
	SysCatchInterrupts();
	try
	{
		std::string command = argc > 1 ? argv[1] : "";
		Arguments args(command, argc > 2 ? argc - 2 : 0, argv + 2, command == "create" ? "oCT" : "C");
		if (command == "create")
		{
			const int exitCode = RunCreate(args);
			return EndOfRun(exitCode, exitCode == kExitOk);
		}
		if (command == "list")
			return EndOfRun(RunList(args));
		if (command == "check")
			return EndOfRun(RunCheck(args));
		if (command == "extract")
			return EndOfRun(RunExtract(args));
		if (command == "--help" || command == "-h")
			return EndOfRun((std::fputs(kToolHelp, stdout), kExitOk));
		if (command == "--version")
			return EndOfRun(ShowVersion());
		if (command.empty())
			throw UsageError{"selfpack: no command given (see 'selfpack --help')"};
		throw UsageError{std::string("selfpack: unknown ") + (command[0] == '-' ? "option " : "command ") +
			selfpack::Quoted(command) + " (see 'selfpack --help')"};
	}
	catch (const UsageError& e)
	{
		Print(stderr, "%s\n", e.message.c_str());
		return kExitUsage;
	}
}
