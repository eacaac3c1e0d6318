// A file system and console held in memory, in place of system_files: the
// tools' whole runs without a process or a disk. It records which files a
// run created, emptied and removed, fails any call it is told to, and can be
// interrupted as a run is by a signal. Its output files live as the real ones
// do; tests/output_target_test.cpp holds the two to one table of cases.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_system.h"

namespace qvswrap {

class memory_file_system : public file_system {
public:
    // What a name holds. A pipe is read once and cannot be repositioned; a
    // device is a terminal or any other character device.
    enum class kind { regular, directory, pipe, fifo, device, null_device };

    struct node {
        kind what = kind::regular;
        std::vector<std::uint8_t> bytes;
        std::uint64_t id = 0;
        output_lock held = output_lock::taken;  // another run or program holds its lock
        bool foreign_owners = false;  // its owner and group cannot be given to a new file
        // A folder: the user may make no file in it.
        bool takes_no_new_file = false;
        // A file that no new file can replace for this reason of its own: it
        // is another user's in a sticky folder, or a file system is mounted
        // on it.
        in_place_cause pinned = in_place_cause::none;
    };

    memory_file_system() { standard_input_is(add("<standard input>", kind::pipe)); }

    // Setting up: files, folders, other kinds of file, and further names for
    // a file: a hard link is the file under a second name; a symbolic link
    // names another name (relative to its folder), which need not exist, and
    // a file written through it is written at that name.
    node& add_file(const std::string& path, std::vector<std::uint8_t> bytes = {}) {
        node& n = add(path, kind::regular);
        n.bytes = std::move(bytes);
        return n;
    }
    node& add(const std::string& path, kind what) {
        auto n = std::make_shared<node>();
        n->what = what;
        n->id = ++last_id_;
        names_[normal(path)] = n;
        return *n;
    }
    void add_link(const std::string& path, const std::string& target) {
        names_[normal(path)] = names_.at(normal(target));
    }
    void add_symbolic_link(const std::string& path, const std::string& target) {
        const std::string link = normal(path);
        const auto slash = link.rfind('/');
        symbolic_links_[link] = normal(target.rfind('/', 0) == 0 || slash == std::string::npos
                                           ? target
                                           : link.substr(0, slash + 1) + target);
    }
    bool is_symbolic_link(const std::string& path) const {
        return symbolic_links_.count(normal(path)) != 0;
    }
    // Standard input or output is this file (`< in.raw`, `> out.qvs`), from
    // its start for every run until answers are typed.
    void standard_input_is(const std::string& path) {
        standard_input_name_ = resolved(path);
        standard_input_is(*names_.at(standard_input_name_));
    }
    void standard_output_is(const std::string& path) {
        standard_output_id_ = names_.at(resolved(path))->id;
    }
    // Standard input is a pipe holding these bytes (the answers to prompts).
    void type_answers(std::string_view text) {
        node& n = add("<standard input>", kind::pipe);
        n.bytes.assign(text.begin(), text.end());
        standard_input_name_.clear();
        standard_input_is(n);
    }
    void set_terminal(standard_stream stream, bool terminal) { terminals_[stream] = terminal; }
    // Makes every later call named `call` fail with `error` (0: succeed
    // again): "open_input", "open_output", "read" (also at positions),
    // "read_at" (only at positions: EOPNOTSUPP, as on Windows), "write",
    // "measure_size", "begin_writing", "keep", "remove", "standard_output"
    // (its text and its bytes).
    void fail(const std::string& call, int error) { failures_[call] = error; }
    // What the interrupt handlers do before the process ends: the file armed
    // for removal (the new file of an output, from its open to its keep or
    // discard) is removed.
    void interrupt() {
        if (armed_.empty()) return;
        if (removal_refused(armed_) == 0) {
            names_.erase(armed_);
            removed.push_back(armed_);
        }
        armed_.clear();
    }

    // What happened.
    std::vector<std::string> created, emptied, removed;
    bool exists(const std::string& path) const { return names_.count(resolved(path)) != 0; }
    const std::vector<std::uint8_t>& bytes_of(const std::string& path) const {
        return names_.at(resolved(path))->bytes;
    }
    const std::string& output_text() const { return output_.text; }
    const std::string& error_text() const { return error_.text; }
    // Every name, sorted (a file with several names appears under each).
    std::vector<std::string> names() const {
        std::vector<std::string> all;
        for (const auto& [name, held] : names_) {
            if (name != "<standard input>") all.push_back(name);
        }
        for (const auto& [name, target] : symbolic_links_) all.push_back(name);
        std::sort(all.begin(), all.end());
        return all;
    }
    // A fresh console for the next run: nothing shown yet, input empty (or
    // the file standard input is, from its start).
    void clear_console() {
        output_.text.clear();
        error_.text.clear();
        if (standard_input_name_.empty()) {
            type_answers("");
        } else {
            standard_input_is(standard_input_name_);
        }
    }

    // The file system itself.
    opened_input open_input(const std::string& path) override {
        if (int e = failure("open_input")) return {nullptr, e};
        auto found = names_.find(resolved(path));
        if (found == names_.end()) return {nullptr, ENOENT};
        if (found->second->what == kind::directory) return {nullptr, EISDIR};
        // No one writes into a FIFO here: opening one would wait forever.
        if (found->second->what == kind::fifo) return {nullptr, EDEADLK};
        return {std::make_unique<memory_file>(*this, found->second), 0};
    }
    std::unique_ptr<output_target> new_output() override {
        return std::make_unique<memory_output>(*this);
    }
    path_kind kind_of_path(const std::string& path) override {
        auto found = names_.find(resolved(path));
        if (found == names_.end()) return path_kind::missing;
        switch (found->second->what) {
            case kind::regular: return path_kind::regular;
            case kind::directory: return path_kind::directory;
            default: return path_kind::other;
        }
    }
    bool is_pipe(const std::string& path) override {
        auto found = names_.find(resolved(path));
        return found != names_.end() && found->second->what == kind::pipe;
    }
    std::string regular_file_start(const std::string& path, std::size_t n) override {
        auto found = names_.find(resolved(path));
        if (found == names_.end() || found->second->what != kind::regular) return "";
        const auto& b = found->second->bytes;
        return std::string(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min(n, b.size())));
    }
    // The file a standard stream was sent to (standard_input_is,
    // standard_output_is), as it is now.
    std::string regular_file_start(standard_stream stream, std::size_t n) override {
        const file_identity file = identity_of(stream);
        for (const auto& [name, held] : names_) {
            if (same_file(identity(*held), file)) return regular_file_start(name, n);
        }
        return "";
    }
    in_place_cause in_place_cause_of(const std::string& path) override {
        const std::string name = resolved(path);
        auto found = names_.find(name);
        if (found == names_.end() || found->second->what != kind::regular) return in_place_cause::none;
        if (found->second->pinned != in_place_cause::none) return found->second->pinned;
        return folder_refuses(name) ? in_place_cause::folder_refuses : in_place_cause::none;
    }
    file_identity identity_of(const std::string& path) override {
        auto found = names_.find(resolved(path));
        if (found == names_.end()) return {};
        return identity(*found->second);
    }
    file_identity identity_of(standard_stream stream) override {
        switch (stream) {
            case standard_stream::input: return identity(*input_->node_);
            case standard_stream::output:
                return standard_output_id_ ? file_identity{true, false, 0, standard_output_id_}
                                           : file_identity{};
            case standard_stream::error: return {};
        }
        return {};
    }
    byte_input& standard_input() override { return *input_; }
    text_output& standard_output() override {
        output_.failure_ = failure("standard_output");
        return output_;
    }
    byte_output& standard_output_bytes() override { return output_bytes_; }
    text_output& standard_error() override { return error_; }
    bool is_terminal(standard_stream stream) override { return terminals_[stream]; }

private:
    static file_identity identity(const node& n) {
        if (n.what == kind::device || n.what == kind::null_device) return {true, true, n.id, 0};
        return {true, false, 0, n.id};
    }

    // `a/./b`, `./b` and `a/../b` as the names they stand for.
    static std::string normal(const std::string& path) {
        std::vector<std::string> parts;
        std::size_t start = 0;
        while (start <= path.size()) {
            std::size_t end = path.find('/', start);
            if (end == std::string::npos) end = path.size();
            std::string part = path.substr(start, end - start);
            if (part == "..") {
                if (!parts.empty()) parts.pop_back();
            } else if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            start = end + 1;
        }
        std::string name = path.rfind('/', 0) == 0 ? "/" : "";
        for (std::size_t i = 0; i < parts.size(); ++i) name += (i ? "/" : "") + parts[i];
        return name;
    }

    // The name a path leads to once symbolic links are followed.
    std::string resolved(const std::string& path) const {
        std::string name = normal(path);
        for (int hops = 0; hops < 40; ++hops) {
            auto link = symbolic_links_.find(name);
            if (link == symbolic_links_.end()) break;
            name = link->second;
        }
        return name;
    }

    // Whether the folder `name` is in takes no new file.
    bool folder_refuses(const std::string& name) const {
        const auto slash = name.rfind('/');
        if (slash == std::string::npos || slash == 0) return false;
        auto folder = names_.find(name.substr(0, slash));
        return folder != names_.end() && folder->second->takes_no_new_file;
    }

    // Why the name cannot be removed: its folder takes no change (EACCES), or
    // a file system is mounted on it (EBUSY); 0 where it can.
    int removal_refused(const std::string& name) const {
        if (folder_refuses(name)) return EACCES;
        auto found = names_.find(name);
        const bool mounted = found != names_.end() && found->second->pinned == in_place_cause::mount_point;
        return mounted ? EBUSY : 0;
    }

    int failure(const std::string& call) const {
        auto found = failures_.find(call);
        return found == failures_.end() ? 0 : found->second;
    }

    class memory_file : public open_file {
    public:
        memory_file(memory_file_system& system, std::shared_ptr<node> n)
            : system_(system), node_(std::move(n)) {}
        io_result read_some(void* buffer, std::size_t n) override {
            if (int e = system_.failure("read")) return {0, e};
            if (node_->what == kind::directory) return {0, EISDIR};
            const auto& b = node_->bytes;
            const std::size_t count = std::min(n, b.size() - std::min(position_, b.size()));
            if (count > 0) std::memcpy(buffer, b.data() + position_, count);
            position_ += count;
            return {count, 0};
        }
        io_result read_some_at(void* buffer, std::size_t n, std::uint64_t position) override {
            if (int e = system_.failure("read")) return {0, e};
            if (int e = system_.failure("read_at")) return {0, e};
            if (node_->what != kind::regular) return {0, ESPIPE};
            const auto& b = node_->bytes;
            const std::size_t from = static_cast<std::size_t>(std::min<std::uint64_t>(position, b.size()));
            const std::size_t count = std::min(n, b.size() - from);
            if (count > 0) std::memcpy(buffer, b.data() + from, count);
            return {count, 0};
        }
        io_result write_some(const void* data, std::size_t n) override {
            if (int e = system_.failure("write")) return {0, e};
            if (node_->what == kind::null_device) return {n, 0};
            auto& b = node_->bytes;
            if (position_ + n > b.size()) b.resize(position_ + n);
            if (n > 0) std::memcpy(b.data() + position_, data, n);
            position_ += n;
            return {n, 0};
        }
        int seek_to(std::int64_t position) override {
            if (!can_reposition()) return ESPIPE;
            if (position < 0) return EINVAL;
            position_ = static_cast<std::size_t>(position);
            return 0;
        }
        int drop_tail(std::uint64_t n) override {
            if (n > position_) return EINVAL;
            position_ -= static_cast<std::size_t>(n);
            node_->bytes.resize(position_);
            return 0;
        }
        file_identity identity() const override { return memory_file_system::identity(*node_); }
        bool is_regular() const override { return node_->what == kind::regular; }
        bool has_size() const override { return node_->what == kind::regular; }
        bool can_reposition() const override { return node_->what == kind::regular; }
        bool is_null_device() const override { return node_->what == kind::null_device; }
        measured_size measure_size() override {
            if (int e = system_.failure("measure_size")) return {-1, e};
            if (!can_reposition()) return {-1, ESPIPE};
            position_ = 0;
            return {static_cast<std::int64_t>(node_->bytes.size()), 0};
        }

    private:
        friend class memory_file_system;
        memory_file_system& system_;
        std::shared_ptr<node> node_;
        std::size_t position_ = 0;
    };

    // The output as the system's is written: a regular target (or a missing
    // one) gets a new file beside it, ".NAME.qvswrap-000000", armed for
    // removal, which takes the name only when kept; another kind of file is
    // written in place, and so is a regular one that no new file can
    // replace, emptied and armed for removal as writing begins.
    class memory_output : public output_target {
    public:
        explicit memory_output(memory_file_system& system) : system_(system) {}
        ~memory_output() override { discard(); }
        int open(const std::string& path) override {
            if (int e = system_.failure("open_output")) return e;
            name_ = system_.resolved(path);
            auto found = system_.names_.find(name_);
            if (found != system_.names_.end()) {
                if (found->second->what == kind::directory) return EISDIR;
                existing_ = std::make_unique<memory_file>(system_, found->second);
                if (found->second->what != kind::regular) return 0;  // in place
                in_place_ = found->second->pinned;
                if (in_place_ == in_place_cause::none && system_.folder_refuses(name_)) {
                    in_place_ = in_place_cause::folder_refuses;
                }
                if (in_place_ != in_place_cause::none) {
                    written_ = name_;
                    return 0;
                }
            }
            // A file is made only in a folder that is there.
            const auto slash = name_.rfind('/');
            if (name_.empty() ||
                (slash != std::string::npos && slash > 0 &&
                 system_.kind_of_path(name_.substr(0, slash)) != path_kind::directory)) {
                return ENOENT;
            }
            if (system_.folder_refuses(name_)) return EACCES;
            const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
            prefix_ = name_.substr(0, base) + "." + name_.substr(base) + ".qvswrap-";
            written_ = prefix_ + "000000";
            system_.add_file(written_);
            system_.created.push_back(written_);
            if (existing_ && existing_->node_->foreign_owners) lost_ = {true, true, 0, 1000, 0, 1000};
            system_.armed_ = written_;
            file_ = std::make_unique<memory_file>(system_, system_.names_.at(written_));
            removable_ = true;
            return 0;
        }
        // A missing target is another run's while that run's new file beside
        // it is locked.
        output_lock lock() override {
            if (target().node_->held != output_lock::taken) return target().node_->held;
            if (existing_ || written_.empty()) return output_lock::taken;
            for (const auto& [name, node] : system_.names_) {
                if (name != written_ && name.rfind(prefix_, 0) == 0 &&
                    node->held != output_lock::taken) {
                    return output_lock::held_by_another_run;
                }
            }
            return output_lock::taken;
        }
        int begin_writing() override {
            if (in_place_ == in_place_cause::none || removable_) return 0;
            if (int e = system_.failure("begin_writing")) return e;
            existing_->node_->bytes.clear();
            system_.emptied.push_back(name_);
            system_.armed_ = name_;
            removable_ = true;
            return 0;
        }
        int keep() override {
            if (in_place_ != in_place_cause::none) {
                if (int e = system_.failure("keep")) return e;
                disarm();
                existing_.reset();
                removable_ = false;
                return 0;
            }
            if (!file_ || written_.empty()) return 0;
            if (int e = system_.failure("keep")) return e;
            // Not over a file that another run made or put under the name
            // meanwhile.
            auto now = system_.names_.find(name_);
            const bool moved = existing_ ? now == system_.names_.end() || now->second != existing_->node_
                                         : now != system_.names_.end();
            if (moved) return EEXIST;
            system_.names_[name_] = system_.names_.at(written_);
            system_.names_.erase(written_);
            disarm();
            file_.reset();
            existing_.reset();
            removable_ = false;
            return 0;
        }
        int discard() override {
            int error = 0;
            if (removable_) {
                error = system_.failure("remove");
                if (error == 0) error = system_.removal_refused(written_);
                if (error == 0) {
                    system_.names_.erase(written_);
                    system_.removed.push_back(written_);
                }
            }
            disarm();
            removable_ = false;
            file_.reset();
            existing_.reset();
            return error;
        }
        open_file& file() override { return file_ ? *file_ : *existing_; }
        memory_file& target() override { return existing_ ? *existing_ : *file_; }
        // A file with foreign owners replaced: the new one belongs to user
        // and group 1000 instead of 0.
        owners_not_kept lost_owners() const override { return lost_; }
        in_place_cause written_in_place() const override { return in_place_; }

    private:
        void disarm() {
            if (!written_.empty() && system_.armed_ == written_) system_.armed_.clear();
        }

        memory_file_system& system_;
        std::string name_;
        std::string prefix_;   // of the new files for the name, this run's and others'
        std::string written_;  // the new file's name, or the target's written in place; "" for a FIFO or device
        in_place_cause in_place_ = in_place_cause::none;
        std::unique_ptr<memory_file> file_;
        std::unique_ptr<memory_file> existing_;
        bool removable_ = false;
        owners_not_kept lost_;
    };

    class captured_text : public text_output {
    public:
        void write(std::string_view t) override {
            if (failure_ == 0) text += t;
        }
        void flush() override {}
        int failure() const override { return failure_; }
        std::string text;
        int failure_ = 0;
    };

    // Standard output's bytes, written beside its text: a stream.
    class captured_bytes : public byte_output {
    public:
        explicit captured_bytes(memory_file_system& system) : system_(system) {}
        io_result write_some(const void* data, std::size_t n) override {
            if (int e = system_.failure("standard_output")) return {0, e};
            system_.output_.text.append(static_cast<const char*>(data), n);
            return {n, 0};
        }
        int seek_to(std::int64_t) override { return ESPIPE; }

    private:
        memory_file_system& system_;
    };

    void standard_input_is(node& n) {
        input_ = std::make_unique<memory_file>(*this, names_.at(find_name(n)));
    }
    std::string find_name(const node& n) const {
        for (const auto& [name, held] : names_) {
            if (held.get() == &n) return name;
        }
        return "";
    }

    std::map<std::string, std::shared_ptr<node>> names_;
    std::map<std::string, std::string> symbolic_links_;  // name: the name it leads to
    std::string standard_input_name_;  // "" while standard input is typed answers
    std::map<std::string, int> failures_;
    std::map<standard_stream, bool> terminals_;
    std::unique_ptr<memory_file> input_;
    std::uint64_t standard_output_id_ = 0;
    std::uint64_t last_id_ = 0;
    std::string armed_;  // the name an interrupt removes, "" for none
    captured_text output_;
    captured_bytes output_bytes_{*this};
    captured_text error_;
};

}  // namespace qvswrap
