#include "platform/core/type_builder.h"
#include "services/logfiles/log_file_mng.h"
#include "services/logfiles/logfiles_types.h"

namespace quen {

QUEN_DEFINE_TYPE(LogFileMng, "LogFileMng", engine::Behaviour) {
  type.StaticMethod<&LogFileMng::WriteLog>("WriteLog");
  type.StaticMethod<&LogFileMng::DeleteOldLogFile>("DeleteOldLogFile");
  type.StaticMethod<&LogFileMng::UploadLogFiles>("UploadLogFiles");
}

void CreateLogFileObjects() { engine::GameObject::Create("LogFileMng")->AddComponent<LogFileMng>(); }

}  // namespace quen
