// historyExport: four operations on export snapshots, with JSON text in both directions.

#include <utility>

#include "export/registry.h"
#include "functions.h"
#include "json/record.h"
#include "store/open.h"
#include "store_access.h"

namespace zarvick::binding {
namespace {

// This comes to 397,312 bytes, and a request of exactly that size is still accepted.
constexpr size_t MAX_REQUEST_BYTES = 388 * 1024;

enum class Operation { CreateExport, ExportPage, CloseExport, ExpireExports };
ENUM_NAMES(Operation, "create_export", "export_page", "close_export", "expire_exports")

struct Request {
  Operation operation{};

  // The request types below inherit this form. Because unknown keys are refused, each of them must
  // list operation among its fields, although history_export has already read it by then; without
  // it a valid request would be rejected.
  static constexpr json::Form JSON_FORM{.refuse_unknown_keys = true};
};

struct CreateRequest : Request {
  ExportSelection selection;
  ExportLimits limits;
  int64_t ttl_ms = 0;
  int64_t now_ms = 0;

  RECORD_FIELDS(operation, selection, limits, ttl_ms, now_ms)
};

struct PageRequest : Request {
  std::string cursor;
  int64_t now_ms = 0;

  RECORD_FIELDS(operation, cursor, now_ms)
};

struct CloseRequest : Request {
  std::string snapshot_id;

  RECORD_FIELDS(operation, snapshot_id)
};

struct ExpireRequest : Request {
  int64_t now_ms = 0;
  uint64_t limit = 0;

  RECORD_FIELDS(operation, now_ms, limit)
};

template <class T>
CodedResult<T> read_request(const json::Value& request) {
  // The reason for the failure is dropped, so a wrong type and an unknown key give the caller the
  // same message.
  if (auto record = json::read<T>(request)) return std::move(*record);
  return invalid_argument("invalid export request");
}

// Unlike the other functions, this one reports only the outermost message of a failure.
template <class T>
CodedResult<T> exported(Result<T> result) {
  if (!result) return refuse(NativeErrorCode::HistoryExportFailed, "{}", result.error().message());
  return std::move(*result);
}

// A store that does not open is reported with its path through its own error, while a failed
// registration becomes HistoryExportFailed. The connection is moved into the registration, so
// nothing here may use it afterwards.
CodedResult<std::string> create_export(const CreateRequest& request, const std::string& path) {
  auto store = open_store(path);
  if (!store) return fail(database_open_failed_js_error(path, store.error().message()));
  const ExportOptions options{request.selection, request.limits, request.ttl_ms, request.now_ms};
  return json::to_text(TRY(exported(register_export_snapshot(std::move(*store), options))));
}

CodedResult<std::string> export_page(const PageRequest& request) {
  const auto page = TRY(exported(export_snapshot_page(request.cursor, request.now_ms)));
  return json::to_text(*page);
}

// Answers the JSON text null whatever the id was, because no result is taken from the removal.
CodedResult<std::string> close_export(const CloseRequest& request) {
  remove_export_snapshot(request.snapshot_id);
  return "null";
}

CodedResult<std::string> expire_exports(const ExpireRequest& request) {
  return json::to_text(TRY(exported(expire_export_snapshots(request.now_ms, request.limit))));
}

CodedResult<std::string> history_export(const std::string& request_json, const std::optional<std::string>& db_path) {
  // The size is tested before parsing, so an oversized request costs no parse.
  if (request_json.size() > MAX_REQUEST_BYTES) return invalid_argument("export request exceeds bounded envelope limit");
  const json::Value request = json::parse_or_absent(request_json);
  // The operation is read on its own first because it decides which record type the whole object
  // is then read as. A text that yields no known operation ends here as an invalid request.
  switch (TRY(read_request<Operation>(request["operation"]))) {
    case Operation::CreateExport:
      // Creating is the one operation that uses db_path; the others work from a cursor, a snapshot
      // id or a time, and ignore the argument.
      return create_export(TRY(read_request<CreateRequest>(request)), TRY(database_path(db_path)));
    case Operation::ExportPage:
      return export_page(TRY(read_request<PageRequest>(request)));
    case Operation::CloseExport:
      return close_export(TRY(read_request<CloseRequest>(request)));
    case Operation::ExpireExports:
      return expire_exports(TRY(read_request<ExpireRequest>(request)));
  }
  // Each case above returns. A new Operation needs its own case, since reaching this line is
  // undefined behaviour.
  std::unreachable();
}

}  // namespace

void add_export_functions(Exports& exports) { exports.add_async("historyExport", history_export); }

}  // namespace zarvick::binding
