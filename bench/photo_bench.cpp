// photo_bench: the photo path of the server.
//   1. MakeThumbnail of a 12-megapixel photo-like JPEG (4000 x 3000) to 640 x 480 against a
//      full-size libjpeg-turbo decode of the same file: both medians and their ratio (target
//      below 1.0).
//   2. "/inspectionSendPhoto2" with that photo against the substitute terminal answering at once,
//      on a migrated station database (embedded engine), beside a floor: a bare client posting
//      the same photo in Base64 (the same JSON body) to the same terminal. p50/p99 of both and
//      their ratio at concurrency 1 and 4 (target at concurrency 1: p50 at most 1.3 times the
//      floor's), and where the server's time goes, each part measured apart.
//   photo_bench [uploads per run, default 40]
#include <Poco/Checksum.h>
#include <Poco/JSON/Object.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/uBenchStation.h"
#include "bench/uBenchSupport.h"
#include "config/uNastaveni.h"
#include "db/dm_Firebird.h"
#include "db/uFBQuery.h"
#include "image/uJpegImage.h"
#include "istp/uISTP.h"
#include "platform/uPlatform.h"
#include "tools/uSamplePhoto.h"
#include "web/uPhotoStore.h"

namespace {

using Clock = std::chrono::steady_clock;

// Protocol number of the one row main inserts into Jobs. The uploads, the JSON body and the timed
// job update all use it, and the folder path in Breakdown spells it out again, so a new value must
// go there too.
constexpr const char* kCode = "CZ-3201-24-05-0001";
// Lines written for one sample of the logging part. The number is fixed here and not taken from
// the server, so that part's figure and the printed sum scale with it.
constexpr int kLogLinesPerUpload = 15;

// Times both operations in turn on the same photo and compares their medians. The folder must end
// with a separator, because file names are appended to it directly.
void Thumbnails(const std::string& photo, const std::string& folder, int runs) {
  const std::string source = folder + "photo.jpg";
  const std::string target = folder + "thumbnail.jpg";
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before MakeThumbnail opens it.
  std::ofstream(source, std::ios::binary) << photo;
  TRun thumbnail;
  TRun decode;
  int quality = 0, width = 0, height = 0;
  std::int64_t size = 0;
  // Alternating, so that both meet the same load of the machine.
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    MakeThumbnail(source, target, 125000, 0, 640, quality, size, width, height);
    thumbnail.ms.push_back(Milliseconds(Clock::now() - start));
    start = Clock::now();
    // The decode works on the bytes in memory, while MakeThumbnail is given two paths, so its time
    // includes its file access.
    const TRgbImage full = DecodeJpeg(photo, 8);
    decode.ms.push_back(Milliseconds(Clock::now() - start));
    // Checked after the clock was read, so it costs the decode nothing. The width must match the
    // one main passes to SamplePhotoJpeg.
    if (full.Width != 4000) throw std::runtime_error("the full decode failed");
  }
  // The thumbnail's size is read back from the written file, since width and height are printed as
  // those of the source photo.
  const TJpegSize made = GetJpegSize(target);
  std::printf("thumbnail of a %d x %d photo (%zu bytes), %d runs each\n", width, height,
              photo.size(), runs);
  std::printf("  MakeThumbnail to %d x %d (quality %d, %lld bytes)  median %7.2f ms\n", made.Width,
              made.Height, quality, static_cast<long long>(size), thumbnail.Percentile(0.5));
  std::printf("  full-size decode (libjpeg-turbo, 8/8)          median %7.2f ms\n",
              decode.Percentile(0.5));
  std::printf("  ratio                                          %7.2f   (target < 1.00)\n",
              thumbnail.Percentile(0.5) / decode.Percentile(0.5));
}

/// The JSON body the server posts for the photo, in the station's code page.
std::string PhotoBody(const std::string& photo_file) {
  Poco::JSON::Object json = NewISTPRequest();
  BuildPhotoRequest(json, kCode, "PB", photo_file);
  std::ostringstream text;
  json.stringify(text);
  // The JSON text is UTF-8 until here. The Base64 part is plain ASCII, so the conversion can only
  // alter other text.
  return platform::Utf8ToAnsi(text.str());
}

void PrintRun(const char* what, const TRun& run) {
  std::printf("  %-34s p50 %7.2f ms  p99 %7.2f ms\n", what, run.Percentile(0.5),
              run.Percentile(0.99));
}

// Runs the server and the floor in alternating rounds, pools the samples of each and prints
// percentiles over the pools. Returns the server's p50, which main hands to Breakdown for the run
// at concurrency 1.
double Compare(TBenchStation& station, const std::string& photo, const std::string& body, int count,
               int threads, const char* target) {
  // Rounds spread slow drift of the machine over both sides. The division drops remainders: a
  // count of 42 gives 10 per round, and a count below 4 would give 0.
  constexpr int kRounds = 4;
  TRun server;
  TRun floor;
  for (int round = 0; round < kRounds; ++round) {
    const TRun s = Measure(count / kRounds, threads, [&](int, int) {
      const std::string answer =
          Post(station.Port(), "/inspectionSendPhoto2",
               {{"protocol", kCode}, {"imageType", "PB"}, {"verzeApp", "13.2"}}, photo, "");
      // Anything but an answer starting with "100/" raises an exception, so that a quick refusal
      // isn't timed as an upload.
      if (answer.rfind("100/", 0) != 0) throw std::runtime_error("upload answered " + answer);
    });
    server.ms.insert(server.ms.end(), s.ms.begin(), s.ms.end());
    const TRun f = Measure(count / kRounds, threads, [&](int, int) {
      // Goes straight to the terminal's port with a body built beforehand, so the floor bears
      // neither the server's work nor the Base64 encoding.
      Post(station.TerminalPort(), "/api/inspection/photo", {}, body, "application/json");
    });
    floor.ms.insert(floor.ms.end(), f.ms.begin(), f.ms.end());
  }
  std::printf(" concurrency %d, %zu uploads each\n", threads, server.ms.size());
  PrintRun("/inspectionSendPhoto2", server);
  PrintRun("floor (bare client, same JSON body)", floor);
  // A quotient of two percentiles, not a percentile of paired quotients. The target is only
  // printed as text: missing it changes neither the flow nor the exit code.
  std::printf("  %-34s p50 %7.2f  p99 %7.2f   %s\n", "ratio server / floor",
              server.Percentile(0.5) / floor.Percentile(0.5),
              server.Percentile(0.99) / floor.Percentile(0.99), target);
  return server.Percentile(0.5);
}

/// Where an upload's time goes, each part measured apart at concurrency 1.
void Breakdown(TBenchStation& station, const std::string& photo, int count, double server_p50) {
  const std::string log = Nastaveni.Slozka.LogPath + "bench.log";
  // Sends the same bytes to another route, so that the figure stands for receiving the body and
  // not for the photo route's work.
  const double body =
      MedianOf(count, [&](int) { Post(station.Port(), "/ISTPTerminalRunning", {}, photo, ""); });
  // The temporary file object lives inside the sample, so its construction and destruction are
  // timed with the write.
  const double file = MedianOf(count, [&](int) {
    const TTempPhotoFile temp(std::string(kCode) + "_PB");
    temp.Write(photo);
    JpegSizeOf(photo);
  });
  // A checksum accumulates over its updates, so each sample starts with a new one.
  const double crc = MedianOf(count, [&](int) {
    Poco::Checksum checksum(Poco::Checksum::TYPE_CRC32);
    checksum.update(photo.data(), static_cast<unsigned>(photo.size()));
  });
  const std::string photo_file = station.Folder() + "upload.jpg";
  std::ofstream(photo_file, std::ios::binary) << photo;
  // Builds the request and discards it without writing JSON text; that step is added in the next
  // part, through PhotoBody.
  const double base64 = MedianOf(count, [&](int) {
    Poco::JSON::Object request = NewISTPRequest();
    BuildPhotoRequest(request, kCode, "PB", photo_file);
  });
  const double poco_json = MedianOf(count, [&](int) { PhotoBody(photo_file); });
  const std::string address = GetISTPAddress();
  // The request is built again for each sample, so this figure already contains the Base64 part.
  const double exchange = MedianOf(count, [&](int) {
    Poco::JSON::Object request = NewISTPRequest();
    BuildPhotoRequest(request, kCode, "PB", photo_file);
    ISTPExchange(kISTPPhoto, address, request);
  });
  const double database = MedianOf(count, [&](int) {
    const int folder = RegisterFolder("\\Photo\\24\\5\\3201\\CZ-3201-24-05-0001", log);
    TFBQuery update(Firebird->Connection(0));
    // COALESCE makes a NULL count start at 0, so the first photo gives 1; NULL + 1 would stay
    // NULL.
    update.SQL.Add("UPDATE Jobs SET PB=COALESCE(PB,0)+1, PB_folder=:folder, PB_CRC32=:crc32");
    update.SQL.Add("WHERE protocolNumber=:protokol");
    update.ParamByName("folder").SetInteger(folder);
    // A constant is enough here, as computing the checksum is timed apart.
    update.ParamByName("crc32").SetString("01234567");
    update.ParamByName("protokol").SetString(kCode);
    WriteJobRow(kCode, update);
  });
  // One sample covers all the lines: a median of 1.50 ms would mean 0.10 ms per line.
  const double logging = MedianOf(count, [&](int) {
    for (int line = 0; line < kLogLinesPerUpload; ++line) {
      FileUtils->ToLog(log, " - cílová složka foto    : \\Photo\\24\\5\\3201\\CZ-3201", true);
    }
  });
  std::printf(
      " where an upload's time goes (concurrency 1, medians of the parts measured apart)\n");
  std::printf("  body: device HTTP exchange with the photo      %7.2f ms\n", body);
  std::printf("  temporary file written, JPEG header read       %7.2f ms\n", file);
  std::printf("  CRC-32 of the body                             %7.2f ms\n", crc);
  std::printf("  Base64 (file read, encode)                     %7.2f ms\n", base64);
  std::printf("  (Base64 and JSON written by Poco alone, as the floor's body: %.2f ms)\n",
              poco_json);
  std::printf("  ISTP-SC exchange incl. Base64 and JSON text    %7.2f ms\n", exchange);
  std::printf("  database: folder look-up, job update           %7.2f ms\n", database);
  std::printf("  logging: %d lines, file opened per line        %7.2f ms\n", kLogLinesPerUpload,
              logging);
  // Base64 and the Poco body are left out, because the exchange includes the encoding. With 5, 2,
  // 1, 20, 3 and 1 ms the sum is 32, whatever Base64 took. Medians taken apart need not add up to
  // the p50 beside them.
  std::printf(
      "  sum (JSON counted once)                        %7.2f ms   p50 of an upload %.2f ms\n",
      body + file + crc + exchange + database + logging, server_p50);
}

}  // namespace

int main(int argc, char** argv) {
  // At least 8 uploads: an argument of 3 gives 8, and so does text that isn't a number, which atoi
  // turns into 0.
  const int count = argc > 1 ? std::max(8, std::atoi(argv[1])) : 40;
  try {
    TBenchStation station("PHOTO.FDB");
    // Slot 0 as the server holds it: a pool of attachments.
    station.UsePool(kRequestPoolBound);
    // The job must exist before the first upload, since the timed update finds its row by this
    // protocol number.
    station.Exec(std::string("INSERT INTO Jobs (id, sme, technician, protocolNumber, "
                             "inspectionStatus) VALUES (1, 0, 2, '") +
                 kCode + "', 2)");
    std::printf("photo_bench: terminal answering at once, embedded Firebird\n");
    const std::string photo = SamplePhotoJpeg(4000, 3000, 1, 8, 90);
    Thumbnails(photo, station.Folder(), 15);
    const std::string photo_file = station.Folder() + "upload.jpg";
    std::ofstream(photo_file, std::ios::binary) << photo;
    // Built once, outside any timing, and reused for each floor request. PhotoBody takes a path,
    // hence the file written just before.
    const std::string body = PhotoBody(photo_file);
    std::printf("upload of that photo (%zu bytes; JSON body %zu bytes)\n", photo.size(),
                body.size());
    // A few first, so that connections, caches and the folders exist.
    Compare(station, photo, body, 4, 1, "(warm-up)");
    const double c1 = Compare(station, photo, body, count, 1, "(target <= 1.30)");
    Compare(station, photo, body, count, 4, "");
    // A quarter of the uploads, but at least 8: 40 gives 10 samples per part, 20 gives 8 and not
    // 5. It takes the p50 at concurrency 1 because the parts are also measured singly.
    Breakdown(station, photo, std::max(8, count / 4), c1);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "photo_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
