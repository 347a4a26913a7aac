// The files a manifest's lines use, as `qor4_batch check` models them: every step a program makes
// on a file (an open for reading, an image measured, a template read or written, a log line
// appended) is answered from the filesystem as it is and from what the lines before did to it,
// and nothing is written. Files are told apart as the batch tells them (write_ahead.h): one that
// exists by device and inode, one that does not exist yet by its folder's device and inode and
// its name there (a symbolic link to nothing names the file its target would be). The batch
// creates files, never folders or links, and removes and renames none, so a path names the same
// file for the whole manifest.
//
// A file whose bytes no model knows (a character or block device, a FIFO, a socket, a path that
// names a process's own descriptor) makes a step that uses it unknowable, and so does a file
// that a line of unknowable result may have written.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "batch/file_facts.h"
#include "shared/image_measure.h"
#include "shared/result_log.h"

namespace qor4::batch {

class FileModel {
 public:
  FileModel();

  // How a step ends: as it did (`error` is 0), failed with the errno in `error` (0 for a template
  // of fewer than 4 bytes, or a read that ended early), or unknowable (`why` says why).
  enum class Answer : std::uint8_t { done, failed, unknowable };

  // The open for reading of a configuration.
  Answer open_to_read(const char* path, int& error, std::string& why);
  // The image opened and measured.
  Answer measure(const char* path, Measurement& measured, int& error, std::string& why);
  // The template opened and its first 4 bytes read.
  Answer read_template(const char* path, float& value, int& error, std::string& why);
  // The template written: opened for writing (created when missing), its record written over
  // its start, cut to the record.
  Answer write_template(const char* path, float mean, int& error, std::string& why);
  // The log opened for appending (created when missing) and `line` appended.
  Answer append_log(const char* path, const LogLine& line, int& error, std::string& why);
  // Notes that a line measures `path` as its image. Once every such path is noted
  // (knows_every_image), a file no line measures keeps only the first 4 of the bytes lines append
  // to it (all a template read takes), so that the model's memory stays that of its files, not
  // of every log line.
  void will_measure(const char* path);
  void knows_every_image() { keeps_every_byte_ = false; }

  // Whether `path` names the existing file `key` (by any name).
  bool names(const char* path, const FileKey& key);

  // What an open for writing of `path` (by write_template or append_log) would give, with no
  // effect.
  Answer can_write(const char* path, int& error, std::string& why);
  // A line whose result is unknowable may have written `path` as its template (from here its
  // bytes are unknown) or appended to it as its log (the bytes after those known are unknown);
  // a file that was missing may exist.
  void may_have_written(const char* path, bool appended);

 private:
  // One file, and what the lines modelled so far did to it.
  struct File {
    enum class Type : std::uint8_t { regular, directory, special, missing };
    enum class Exists : std::uint8_t { no, yes, maybe };
    Type type = Type::missing;  // as it is on disk
    mode_t mode = 0;            // special: its st_mode, for the reason
    Exists exists = Exists::no;
    std::string path;    // a path that names it, for reading its bytes on disk
    std::string folder;  // missing: the folder it is created in
    off_t disk_size = 0;
    std::optional<int> read_error;   // on disk: what an open for reading gives
    std::optional<int> write_error;  // what an open for writing gives while it does not exist
                                     // (its folder) or, when it does, on disk
    // Its bytes: those on disk (`from_disk`, the first `disk_size`) followed by `added`, or
    // `added` alone; with `unknown_tail`, followed by bytes not known (perhaps none); none of it
    // known when `known` is false.
    bool changed = false;
    bool from_disk = true;
    bool known = true;
    bool unknown_tail = false;
    std::string added;
    std::optional<Measurement> measured;  // of its bytes as they are now
    bool measured_by_a_line = false;      // will_measure
  };
  // What a path names.
  struct Named {
    enum class Kind : std::uint8_t { file, never, unknowable };
    Kind kind = Kind::never;
    File* file = nullptr;
    int read_error = 0;    // never: what an open for reading gives
    int create_error = 0;  // never: what an open that creates gives
    std::string why;       // unknowable
  };
  struct FileName {
    bool missing = false;
    FileKey key;
    std::string name;
    bool operator==(const FileName&) const = default;
  };
  struct FileNameHash {
    std::size_t operator()(const FileName& file) const {
      return FileKeyHash()(file.key) ^ std::hash<std::string>()(file.name);
    }
  };

  const Named& named(const char* path);
  Named identify(const char* path);
  static Named never_opened(int read_error, int create_error);
  // `path`, a link to nothing, becomes the path its target names: 0, or the errno of the read.
  static int follow_dangling_link(std::string& path);
  Named identify_existing(const struct stat& file, const std::string& path);
  Named identify_missing(const std::string& path);
  // What an open for writing (for reading) of the file gives now: 0 or an errno.
  static int write_error_of(File& file);
  static int read_error_of(File& file);
  // The open every step starts with; `writing`: an open for writing that creates a missing file.
  Answer open(const char* path, bool writing, File*& file, int& error, std::string& why);
  // The open a write step starts with: when it succeeds, the file is noted as written.
  Answer open_to_write(const char* path, File*& file, int& error, std::string& why);
  // The file's bytes as they are now, all of them or the first `most`.
  static std::vector<std::uint8_t> bytes_of(File& file, std::size_t most);
  // Notes a write of the file, which creates a missing one.
  static void changed(File& file);

  PathMap<Named> paths_;
  std::unordered_map<FileName, File, FileNameHash> files_;
  std::unique_ptr<ImageWorkspace> workspace_;
  bool keeps_every_byte_ = true;
};

}  // namespace qor4::batch
