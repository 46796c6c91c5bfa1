// The downloader's records and their JSON: package manifests and the persisted list of packages
// in work. Keys are written compact in a fixed order; a key missing on reading leaves the field
// empty or false, and a key of the wrong type is an error that names it.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/type_info.h"

namespace quen::download {

// A manifest or list that cannot be read: the message names what was wrong and where.
class RecordError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Scripts see entries (CS.AssetModel) where a download task takes one.
struct AssetModel : engine::Reflected {
  QUEN_REFLECT(AssetModel)
 public:
  std::string path;   // relative to the package's server folder and to the download root, "/" separated
  std::string md5;    // compared for equality only
  bool isCompleted = false;
};

struct DownloadManifestModel_quen {
  // Shared so that a package's list of needed files refers to the entries of its manifest: a flag
  // set through the list is the manifest's flag.
  std::vector<std::shared_ptr<AssetModel>> assets;
  std::string engineVersion, packageUrl, remoteManifestUrl, remoteVersionUrl, version;

  static DownloadManifestModel_quen FromJson(std::string_view json);
  std::string ToJson() const;
  DownloadManifestModel_quen Clone() const;
};

// Writes the JSON of one manifest again and again as its flags change, without escaping its texts
// each time: a package's working copy is rewritten after every finished file. The output is
// exactly DownloadManifestModel_quen::ToJson(). Only the flags may change between Prepare and Write.
class ManifestJsonWriter {
 public:
  void Prepare(const DownloadManifestModel_quen& manifest);
  bool prepared() const { return prepared_; }
  void Reset() { prepared_ = false; }
  std::string Write(const DownloadManifestModel_quen& manifest) const;

 private:
  bool prepared_ = false;
  std::vector<std::string> asset_heads_;  // each asset's JSON up to its flag
  std::string head_, tail_;               // around the asset array
};

struct DownloadingListModel {
  std::vector<std::string> packageNameList;

  static DownloadingListModel FromJson(std::string_view json);
  std::string ToJson() const;
};

// Flags every asset of `manifest` that is not flagged yet and whose path first appears in
// `completed` with the same MD5; the first entry of a path in `completed` decides. Linear time.
void ApplyCompleted(DownloadManifestModel_quen& manifest, const DownloadManifestModel_quen& completed);
// The same rule as a plain walk of `completed` per asset (quadratic): the reference for tests.
void ApplyCompletedByWalk(DownloadManifestModel_quen& manifest, const DownloadManifestModel_quen& completed);

// Whether a relative path stays inside the folder it is joined to: not empty, not absolute, no
// "." or ".." element, no empty element, no NUL or backslash.
bool IsContainedRelativePath(std::string_view path);

}  // namespace quen::download
