// What is wrong with an installer, or with what it is checked against, as
// a stable name for the JSON reports. Each check sets the code where it
// finds the failure, so rewording a sentence never changes the code.
#pragma once

enum class FailureCode {
  None,  // not a failure of the installer's checks
  CannotRead,
  Empty,
  TooLarge,
  CutShort,
  LongerThanPublished,
  NotAnInstaller,
  MarkerAhead,
  MarkerHidden,
  MarkerDamaged,
  MarkerInMember,
  PayloadEndMissing,
  RecordDiffers,
  ChecksumDiffers,
  NoReference,
  ChecksumHeaderUnusable,
  MemberDamaged,
  MemberDiffers,
  MemberFileMissing,
  DirMissing,
  SignatureInsidePayload,
  Sha256Differs,
};

// Every code but None, for the tests that walk them.
constexpr FailureCode ALL_FAILURE_CODES[] = {
    FailureCode::CannotRead,        FailureCode::Empty,
    FailureCode::TooLarge,          FailureCode::CutShort,
    FailureCode::LongerThanPublished, FailureCode::NotAnInstaller,
    FailureCode::MarkerAhead,       FailureCode::MarkerHidden,
    FailureCode::MarkerDamaged,     FailureCode::MarkerInMember,
    FailureCode::PayloadEndMissing, FailureCode::RecordDiffers,
    FailureCode::ChecksumDiffers,   FailureCode::NoReference,
    FailureCode::ChecksumHeaderUnusable, FailureCode::MemberDamaged,
    FailureCode::MemberDiffers,     FailureCode::MemberFileMissing,
    FailureCode::DirMissing,        FailureCode::SignatureInsidePayload,
    FailureCode::Sha256Differs,
};

// The name the JSON reports give; "" for None.
inline const char* FailureCodeName(FailureCode code) {
  switch (code) {
    case FailureCode::None: return "";
    case FailureCode::CannotRead: return "cannot-read";
    case FailureCode::Empty: return "empty";
    case FailureCode::TooLarge: return "too-large";
    case FailureCode::CutShort: return "cut-short";
    case FailureCode::LongerThanPublished: return "longer-than-published";
    case FailureCode::NotAnInstaller: return "not-an-installer";
    case FailureCode::MarkerAhead: return "marker-ahead";
    case FailureCode::MarkerHidden: return "marker-hidden";
    case FailureCode::MarkerDamaged: return "marker-damaged";
    case FailureCode::MarkerInMember: return "marker-in-member";
    case FailureCode::PayloadEndMissing: return "payload-end-missing";
    case FailureCode::RecordDiffers: return "record-differs";
    case FailureCode::ChecksumDiffers: return "checksum-differs";
    case FailureCode::NoReference: return "no-reference";
    case FailureCode::ChecksumHeaderUnusable: return "checksum-header-unusable";
    case FailureCode::MemberDamaged: return "member-damaged";
    case FailureCode::MemberDiffers: return "member-differs";
    case FailureCode::MemberFileMissing: return "member-file-missing";
    case FailureCode::DirMissing: return "dir-missing";
    case FailureCode::SignatureInsidePayload: return "signature-inside-payload";
    case FailureCode::Sha256Differs: return "sha256-differs";
  }
  return "";
}
