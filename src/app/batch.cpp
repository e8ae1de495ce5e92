// The batch decoder.
#include "batch.h"

#include "filecommands.h"
#include "livesession.h"
#include "outputs.h"

namespace kestrel {

namespace {

// The file commands show nothing on the command line but a file that could not be read.
class CommandLineViews final : public FileCommandViews {
public:
    explicit CommandLineViews(std::ostream& err) : err_(err) {}
    void FileFailed(const std::string& path, const std::string& why) override {
        err_ << "kestrel-decode: cannot read " << path << ": " << why << "\n";
        failed_ = true;
    }
    bool Failed() const { return failed_; }

private:
    std::ostream& err_;
    bool failed_ = false;
};

// Each FILE as its own command, in the order given, as successive commands in the
// window would decode them.
int DecodeFiles(const Request& request, std::ostream& out, std::ostream& err) {
    Decoder decoder;
    CommandLineViews views(err);
    for (const std::string& file : request.files) {
        const FileChooser chosen = [&file] { return std::optional<std::vector<std::string>>({file}); };
        if (KindOfPath(file) == FileKind::HexDump) OpenTextFile(decoder, views, chosen);
        else OpenKissFile(decoder, views, chosen);
    }
    const std::string source = "Files: " + std::to_string(request.files.size()) + "\n";
    const int written = PrintOutputs(request, decoder, source, false, out, err);
    return views.Failed() ? kExitFileError : written;
}

}  // namespace

int RunBatch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    auto parsed = ParseRequest(args);
    if (const Answer* answer = std::get_if<Answer>(&parsed)) {
        (answer->status == kExitOk ? out : err) << answer->text;
        return answer->status;
    }
    const Request& request = std::get<Request>(parsed);
    if (request.serial) return RunLive(request, out, err);
    return DecodeFiles(request, out, err);
}

}  // namespace kestrel
