// A capture device of the tests' own, loaded by ALSA as an external PCM plugin:
// it behaves as a sound card does (a clock that runs at the sample rate, a
// buffer that overruns when it is not read in time, a poll descriptor that
// wakes once a period) and its samples are what a test writes into a FIFO.
// When the writer closes the FIFO and its samples are used up, the device is
// gone, as a USB sound card pulled out.
//
//   pcm_type.kestrel_loopback { lib "/path/to/this.so" }
//   pcm.radio { type kestrel_loopback fifo "/tmp/…/audio" speed 4 rate 22050 }
//
// speed runs its clock faster (or slower) than real time; rate, when given,
// is the only one it offers.
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

struct Loopback {
    snd_pcm_ioplug_t io{};
    int fifo = -1;
    int timer = -1;
    double speed = 1;
    timespec started{};
    bool ending = false;  // the writer has closed the FIFO
    bool gone = false;
};

Loopback* Of(snd_pcm_ioplug_t* io) { return static_cast<Loopback*>(io->private_data); }

double Since(const timespec& start) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec) + static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

int Start(snd_pcm_ioplug_t* io) {
    Loopback* l = Of(io);
    clock_gettime(CLOCK_MONOTONIC, &l->started);
    const double period = static_cast<double>(io->period_size) / io->rate / l->speed;
    itimerspec tick{};
    tick.it_interval.tv_sec = static_cast<time_t>(period);
    tick.it_interval.tv_nsec = static_cast<long>((period - static_cast<double>(tick.it_interval.tv_sec)) * 1e9);
    if (tick.it_interval.tv_sec == 0 && tick.it_interval.tv_nsec == 0) tick.it_interval.tv_nsec = 1;
    tick.it_value = tick.it_interval;
    return timerfd_settime(l->timer, 0, &tick, nullptr) == 0 ? 0 : -errno;
}

int Stop(snd_pcm_ioplug_t* io) {
    itimerspec off{};
    timerfd_settime(Of(io)->timer, 0, &off, nullptr);
    return 0;
}

// Where the clock has brought the device's write position; an overrun once it
// is a whole buffer ahead of the reader.
snd_pcm_sframes_t Pointer(snd_pcm_ioplug_t* io) {
    Loopback* l = Of(io);
    if (l->gone) return static_cast<snd_pcm_sframes_t>(io->hw_ptr % io->buffer_size);
    // A card's position moves a whole period at a time.
    const auto periods = static_cast<snd_pcm_uframes_t>(Since(l->started) * io->rate * l->speed / io->period_size);
    const snd_pcm_uframes_t captured = periods * io->period_size;
    if (captured >= io->appl_ptr + io->buffer_size) return -EPIPE;
    return static_cast<snd_pcm_sframes_t>(captured % io->buffer_size);
}

snd_pcm_sframes_t Transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset,
                           snd_pcm_uframes_t size) {
    Loopback* l = Of(io);
    if (l->ending) {
        l->gone = true;
        snd_pcm_ioplug_set_state(io, SND_PCM_STATE_DISCONNECTED);
        return -ENODEV;
    }
    auto* to = static_cast<char*>(areas[0].addr) + (areas[0].first + offset * areas[0].step) / 8;
    size_t left = size * 2;
    while (left > 0) {
        const ssize_t got = read(l->fifo, to, left);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        to += got;
        left -= static_cast<size_t>(got);
    }
    if (size > 0 && left == size * 2) {
        l->ending = true;
        return Transfer(io, areas, offset, size);
    }
    if (left > 0) {
        // The writer's last samples arrive whole, padded with silence, even
        // when a late reader asks for far more at once; the device is gone
        // at the next read.
        std::memset(to, 0, left);
        l->ending = true;
    }
    return static_cast<snd_pcm_sframes_t>(size);
}

int PollRevents(snd_pcm_ioplug_t* io, struct pollfd* fds, unsigned int, unsigned short* revents) {
    uint64_t ticks = 0;
    if ((fds[0].revents & POLLIN) != 0) {
        [[maybe_unused]] const auto got = read(Of(io)->timer, &ticks, sizeof ticks);
    }
    *revents = Of(io)->gone ? POLLERR : fds[0].revents;
    return 0;
}

int Close(snd_pcm_ioplug_t* io) {
    Loopback* l = Of(io);
    if (l->fifo >= 0) close(l->fifo);
    if (l->timer >= 0) close(l->timer);
    delete l;
    return 0;
}

const snd_pcm_ioplug_callback_t kCallbacks = [] {
    snd_pcm_ioplug_callback_t c{};
    c.start = Start;
    c.stop = Stop;
    c.pointer = Pointer;
    c.transfer = Transfer;
    c.close = Close;
    c.poll_revents = PollRevents;
    return c;
}();

}  // namespace

extern "C" int _snd_pcm_kestrel_loopback_open(snd_pcm_t** pcmp, const char* name, snd_config_t*, snd_config_t* conf,
                                              snd_pcm_stream_t stream, int mode) {
    if (stream != SND_PCM_STREAM_CAPTURE) return -EINVAL;
    std::string fifo;
    double speed = 1;
    long onlyRate = 0;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf) {
        snd_config_t* n = snd_config_iterator_entry(i);
        const char* id = nullptr;
        if (snd_config_get_id(n, &id) < 0) continue;
        const std::string key = id;
        const char* text = nullptr;
        if (key == "fifo" && snd_config_get_string(n, &text) == 0) fifo = text;
        else if (key == "speed") snd_config_get_ireal(n, &speed);
        else if (key == "rate") snd_config_get_integer(n, &onlyRate);
    }
    if (fifo.empty() || speed <= 0) return -EINVAL;
    auto* l = new Loopback;
    l->speed = speed;
    l->fifo = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);  // waits for the test's writer
    l->timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (l->fifo < 0 || l->timer < 0) {
        const int err = -errno;
        if (l->fifo >= 0) close(l->fifo);
        if (l->timer >= 0) close(l->timer);
        delete l;
        return err;
    }
    l->io.version = SND_PCM_IOPLUG_VERSION;
    l->io.name = "Kestrel test loopback";
    l->io.callback = &kCallbacks;
    l->io.private_data = l;
    l->io.poll_fd = l->timer;
    l->io.poll_events = POLLIN;
    int err = snd_pcm_ioplug_create(&l->io, name, stream, mode);
    if (err < 0) {
        close(l->fifo);
        close(l->timer);
        delete l;
        return err;
    }
    const unsigned access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    const unsigned formats[] = {SND_PCM_FORMAT_S16_LE};
    const auto lowRate = static_cast<unsigned>(onlyRate > 0 ? onlyRate : 8000);
    const auto highRate = static_cast<unsigned>(onlyRate > 0 ? onlyRate : 192000);
    if ((err = snd_pcm_ioplug_set_param_list(&l->io, SND_PCM_IOPLUG_HW_ACCESS, 1, access)) < 0 ||
        (err = snd_pcm_ioplug_set_param_list(&l->io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&l->io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 1)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&l->io, SND_PCM_IOPLUG_HW_RATE, lowRate, highRate)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&l->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1 << 20)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&l->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024)) < 0) {
        snd_pcm_ioplug_delete(&l->io);
        return err;
    }
    *pcmp = l->io.pcm;
    return 0;
}
extern "C" {
SND_PCM_PLUGIN_SYMBOL(kestrel_loopback);
}
