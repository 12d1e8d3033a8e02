#pragma once
// A failed write, flush or rename of download data whose system error has no closer meaning
// (lack of permission and lack of space are `SingleDownloadError` cases).
enum class SingleDownloadFailureError { writeFailed };
