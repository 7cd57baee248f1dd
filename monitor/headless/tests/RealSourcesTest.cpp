// gardivo-monitor on the cameras people own, each served for real by a server the test starts: an
// RTSP camera sending H.264 (with and without a password, over TCP and UDP), an HTTP camera
// sending MJPEG, and video files (MP4 and Matroska with H.264, and a TRV2 clip of our own). Each
// gives a picture, its motion an alarm with bitmap and clip, a camera that goes away is said once
// and taken back when it returns, and a password never shows.

#include "HeadlessTestKit.h"

#include "codec_filter/AviReader.h"
#include "monitor/capture/tests/PlayedFrames.h"
#include "monitor/history/HistoryStore.h"

using namespace gardivo;
using namespace gardivo::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class RealSources : public HeadlessMonitor {
protected:
    void useSource(const std::string& line) { writeText(m_program.file("sources.txt"), line + "\n"); }

    // Everything the run left that a user could read: its output, the history and the settings.
    std::string everythingWritten() {
        std::string all = output();
        for (const auto& row : HistoryStore(m_program.dir()).allRecords())
            all += row.GroupName + row.Time + row.Remark + row.Description + row.ImagePath + row.VideoPath;
        for (const auto& entry : fs::recursive_directory_iterator(m_program.path()))
            if (entry.is_regular_file() && entry.path().filename() != "sources.txt" &&
                entry.file_size() < 1000000)
                all += readText(entry.path().string());
        return all;
    }

    // An alarm of this run, with its bitmap and a clip that plays.
    void expectAlarmWithEvidence() {
        const auto rows = HistoryStore(m_program.dir()).allRecords();
        ASSERT_GE(rows.size(), 1u) << output();
        const HistoryRecord& row = rows.front();
        EXPECT_EQ(row.Description, "Condition001");
        EXPECT_EQ(fs::file_size(row.ImagePath), 54u + 320 * 3 * 480);
        ASSERT_FALSE(row.VideoPath.empty());
        EXPECT_GT(playedFrames(row.VideoPath), 10) << row.VideoPath;
    }

    // Watches until the first alarm, then ends; the clip of two seconds is let finish.
    void watchUntilAlarm() {
        const pid_t pid = start({"--start", "--size", "320x240"});
        ASSERT_TRUE(waitForOutput("first picture", 20s)) << output();
        ASSERT_TRUE(waitForOutput("Condition001", 25s)) << output();
        ASSERT_TRUE(waitForOutput("clip ended", 10s)) << output();
        EXPECT_EQ(stop(pid), 0) << output();
        expectAlarmWithEvidence();
    }

    // The camera goes away while watched and comes back on the same port: said once each way.
    void outageIsSaidOnceEachWay(const std::string& name, const std::string& server,
                                 const std::vector<std::string>& arguments) {
        const pid_t pid = start({"--size", "320x240"});
        ASSERT_TRUE(waitForOutput("first picture", 20s)) << output();
        stopServer();
        const std::string gone = "The video source \"" + name + "\" gives no picture: ";
        ASSERT_TRUE(waitForOutput(gone, 15s)) << output();
        // Several tries fail while it is away (after 1, 2 and 4 s).
        std::this_thread::sleep_for(5s);
        ASSERT_NE(startServer(server, arguments), 0);
        ASSERT_TRUE(waitForOutput("The video source \"" + name + "\" gives pictures again.", 30s))
            << output();
        EXPECT_EQ(stop(pid), 0);
        EXPECT_EQ(countInOutput(gone), 1u) << output();
        EXPECT_EQ(countInOutput("gives pictures again"), 1u) << output();
        EXPECT_EQ(countInOutput("Operation failed!"), 0u) << output();
    }
};

TEST_F(RealSources, AnRtspCameraWithAPasswordOverTcpGivesAlarmsAndThePasswordNeverShows) {
    const int port =
        startServer("rtsp_test_server", {"--user", "guard", "--password", "s3cret-Pw", "--protocols", "tcp"});
    ASSERT_NE(port, 0);
    useSource("Front door|rtsp://guard:s3cret-Pw@127.0.0.1:" + std::to_string(port) + "/stream");
    watchUntilAlarm();
    EXPECT_EQ(everythingWritten().find("s3cret-Pw"), std::string::npos);

    // A wrong password is said once, with the server's reason, and without the password.
    useSource("Front door|rtsp://guard:wrong-Pw@127.0.0.1:" + std::to_string(port) + "/stream");
    const pid_t pid = start({"--size", "320x240"});
    ASSERT_TRUE(waitForOutput("gives no picture", 15s)) << output();
    std::this_thread::sleep_for(4s);
    EXPECT_EQ(stop(pid), 0);
    EXPECT_EQ(countInOutput("gives no picture"), 1u) << output();
    EXPECT_NE(output().find("Unauthorized"), std::string::npos) << output();
    EXPECT_EQ(everythingWritten().find("wrong-Pw"), std::string::npos);
}

TEST_F(RealSources, AnRtspCameraOverUdpGivesAlarmsAndIsTakenBackAfterAnOutage) {
    const std::vector<std::string> udp = {"--protocols", "udp"};
    const int port = startServer("rtsp_test_server", udp);
    ASSERT_NE(port, 0);
    useSource("Yard|rtsp://127.0.0.1:" + std::to_string(port) + "/stream");
    watchUntilAlarm();
    std::vector<std::string> again = udp;
    again.insert(again.end(), {"--port", std::to_string(port)});
    outageIsSaidOnceEachWay("Yard", "rtsp_test_server", again);
}

TEST_F(RealSources, AnHttpMjpegCameraGivesAlarmsAndIsTakenBackAfterAnOutage) {
    const int port = startServer("mjpeg_test_server", {"--rate", "15"});
    ASSERT_NE(port, 0);
    // The line exactly as the README shows it, but for the address.
    useSource("Garage|souphttpsrc location=http://127.0.0.1:" + std::to_string(port) +
              "/video.mjpg is-live=true ! multipartdemux ! jpegdec");
    watchUntilAlarm();
    // The camera's pattern started with the server; a new one starts with an empty room.
    stopServer();
    ASSERT_NE(startServer("mjpeg_test_server", {"--rate", "15", "--port", std::to_string(port)}), 0);
    outageIsSaidOnceEachWay("Garage", "mjpeg_test_server", {"--rate", "15", "--port", std::to_string(port)});
}

// Runs a pipeline to its end; false on an error or when it takes longer than a minute.
bool runToEnd(const std::string& description) {
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (!pipeline || error) {
        g_clear_error(&error);
        return false;
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, 60 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ok = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message)
        gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ok;
}

// Five seconds of the Test Pattern (an empty room, then the figure) through the given end.
bool makeFile(const std::string& encodeAndWrite) {
    return runToEnd("gardivotestsrc num-buffers=150 still-seconds=2 move-seconds=0.5 rest-seconds=30 ! "
                    "video/x-raw,width=320,height=240,framerate=30/1 ! videoconvert ! " +
                    encodeAndWrite);
}

TEST_F(RealSources, VideoFilesGiveAlarmsAsURIsAndAsPipelines) {
    const std::string mp4 = m_program.file("scene.mp4");
    const std::string mkv = m_program.file("scene.mkv");
    const std::string clip = m_program.file("clip.avi");
    const std::string h264 = "x264enc tune=zerolatency speed-preset=ultrafast ! h264parse ! ";
    ASSERT_TRUE(makeFile(h264 + "mp4mux ! filesink location=\"" + mp4 + "\""));
    ASSERT_TRUE(makeFile(h264 + "matroskamux ! filesink location=\"" + mkv + "\""));
    // A TRV2 clip of our own, as an alarm leaves it.
    ASSERT_TRUE(makeFile("video/x-raw,format=UYVY ! trv2enc ! trv2avisink location=\"" + clip + "\""));
    for (const std::string& line :
         {"Recorded scene|file://" + mp4, "Matroska|filesrc location=" + mkv + " ! decodebin",
          "Our clip|file://" + clip}) {
        SCOPED_TRACE(line);
        fs::remove(m_program.file("watchdog.mdb"));
        useSource(line);
        watchUntilAlarm();
        EXPECT_EQ(countInOutput("gives no picture"), 0u) << output();
    }
}

TEST_F(RealSources, LinesThatCannotBeWatchedAreSaidOnceAndAnUnknownNameIsRefused) {
    // Sound and tiny pictures first, so that they are judged before the list is full.
    std::string lines = "Sound|audiotestsrc is-live=true\n"
                        "Tiny|videotestsrc is-live=true ! capsfilter caps=video/x-raw,width=8,height=8\n"
                        "Cam 1|gardivotestsrc\n"
                        "Cam 1|videotestsrc is-live=true\n";
    for (int i = 2; i <= 11; ++i)
        lines += "Cam " + std::to_string(i) + "|gardivotestsrc\n";
    writeText(m_program.file("sources.txt"), lines);
    const pid_t list = start({"--list"});
    int status = 0;
    ::waitpid(list, &status, 0);
    const std::string out = output();
    EXPECT_NE(out.find("line 1 (Sound): the pipeline gives no video"), std::string::npos) << out;
    EXPECT_NE(out.find("line 2 (Tiny): its pictures are too small to watch"), std::string::npos) << out;
    EXPECT_NE(out.find("line 4 (Cam 1): the name \"Cam 1\" is taken"), std::string::npos) << out;
    EXPECT_NE(out.find("(Cam 11): there is no room for more than 10 sources"), std::string::npos) << out;
    EXPECT_NE(out.find("video  Cam 10"), std::string::npos) << out;
    EXPECT_EQ(out.find("video  Cam 11"), std::string::npos) << out;
    EXPECT_EQ(out.find("video  Sound"), std::string::npos) << out;

    const pid_t unknown = start({"--source", "Back door", "--seconds", "5"});
    ::waitpid(unknown, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
    EXPECT_NE(output().find("no source is named \"Back door\"; the sources are:\n  Cam 1\n  Cam 2\n"),
              std::string::npos)
        << output();
}

} // namespace
