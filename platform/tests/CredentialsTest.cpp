// Camera passwords in source lines are hidden from every text the programs show or write.

#include "platform/Credentials.h"

#include <gtest/gtest.h>

using gardivo::withoutCredentials;

TEST(Credentials, TheUserPartOfEveryAddressIsHidden) {
    EXPECT_EQ(withoutCredentials("rtsp://guard:s3cret@192.168.1.20:554/stream1"),
              "rtsp://***@192.168.1.20:554/stream1");
    // An '@' in the password: the host is what follows the last one.
    EXPECT_EQ(withoutCredentials("Not Found (404), URL: http://me:p@ss@cam/video.mjpg, Redirect to: (NULL)"),
              "Not Found (404), URL: http://***@cam/video.mjpg, Redirect to: (NULL)");
    EXPECT_EQ(withoutCredentials("a rtsp://u:p@h/x and http://v:q@i/y"),
              "a rtsp://***@h/x and http://***@i/y");
    // An '@' after the host is part of the path, not a user.
    EXPECT_EQ(withoutCredentials("http://cam/snap@2x.jpg"), "http://cam/snap@2x.jpg");
    EXPECT_EQ(withoutCredentials("file:///home/guard/Videos/scene.mp4"),
              "file:///home/guard/Videos/scene.mp4");
}

TEST(Credentials, PasswordPropertiesOfAPipelineAreHidden) {
    EXPECT_EQ(withoutCredentials("rtspsrc location=rtsp://cam/s user-id=guard user-pw=s3cret ! decodebin"),
              "rtspsrc location=rtsp://cam/s user-id=guard user-pw=*** ! decodebin");
    EXPECT_EQ(withoutCredentials("souphttpsrc proxy-pw=\"two words\" location=x"),
              "souphttpsrc proxy-pw=*** location=x");
    EXPECT_EQ(withoutCredentials("x PASSWORD=abc,y passwd='q r'"), "x PASSWORD=***,y passwd=***");
    // Other properties keep their values.
    EXPECT_EQ(withoutCredentials("videotestsrc pattern=ball is-live=true"),
              "videotestsrc pattern=ball is-live=true");
}
