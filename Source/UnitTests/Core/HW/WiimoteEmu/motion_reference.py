#!/usr/bin/env python3
"""The remote's motion simulation written out from its documented formulas, in plain floats.

Reads one case as JSON on the command line: the number of updates, the states of the swing,
tilt, shake and cursor groups (held until "release_after" updates, then zero) and their
settings. Prints one line per
update: the three accelerometer counts, the two sensor-bar points (x y size, or "-" when the
camera does not see one) and the three gyroscope values with their slow flags."""
import json
import math
import sys

DT = 0.005
GRAVITY = 9.80665


def sign(v):
    return (v > 0) - (v < 0)


def lround(v):
    return int(math.floor(abs(v) + 0.5)) * (1 if v >= 0 else -1)


def step_angle(angle, velocity, target, accel):
    for i in range(3):
        stop = velocity[i] ** 2 / (2 * math.copysign(accel, velocity[i])) if accel else 0
        offset = target[i] - angle[i]
        dv = sign(offset - stop) * accel * DT
        velocity[i] += dv
        change = velocity[i] * DT + dv * DT * 0.5
        if abs(offset) < 0.0001 or (offset != 0 and change / offset > 1):
            velocity[i] = offset / DT
            angle[i] = target[i]
        else:
            angle[i] += change


def stop_distance(v, a, j):
    if j <= 0:
        return 0
    s = -1.0 if v < 0 else 1.0
    b = s * a
    d = b / j
    e = abs(d) * b + s * v - math.copysign(d * j * d * 0.5, d)
    e = math.copysign(abs(e) ** 1.5, e)
    return (e / math.sqrt(j) + b ** 3 / (3 * j * j) + b * s * v / j) * s


def step_position(body, target, jerk):
    pos, vel, acc = body
    for i in range(3):
        stop = stop_distance(vel[i], acc[i], jerk[i])
        offset = target[i] - pos[i]
        dj = sign(offset - stop) * jerk[i] * DT
        acc[i] += dj
        vel[i] += acc[i] * DT + dj * DT * 0.5
        change = vel[i] * DT + acc[i] * DT * DT * 0.5 + dj * DT * DT / 6
        ratio = change / offset if offset != 0 else (math.inf if change > 0 else -math.inf
                                                     if change < 0 else math.nan)
        if ratio > 1:
            acc[i] = vel[i] = 0
            pos[i] = target[i]
        else:
            pos[i] += change


def mat_mul(a, b):
    n = len(a)
    return [[sum(a[r][k] * b[k][c] for k in range(n)) for c in range(n)] for r in range(n)]


def rot_x(t):
    c, s = math.cos(t), math.sin(t)
    return [[1, 0, 0], [0, c, -s], [0, s, c]]


def rot_y(t):
    c, s = math.cos(t), math.sin(t)
    return [[c, 0, s], [0, 1, 0], [-s, 0, c]]


def rot_z(t):
    c, s = math.cos(t), math.sin(t)
    return [[c, -s, 0], [s, c, 0], [0, 0, 1]]


def euler(a):
    return mat_mul(rot_z(a[2]), mat_mul(rot_y(a[1]), rot_x(a[0])))


def neg(v):
    return [-x for x in v]


def apply3(m, v):
    return [sum(m[r][k] * v[k] for k in range(3)) for r in range(3)]


def to44(m):
    return [m[0] + [0], m[1] + [0], m[2] + [0], [0, 0, 0, 1]]


def translate(t):
    return [[1, 0, 0, t[0]], [0, 1, 0, t[1]], [0, 0, 1, t[2]], [0, 0, 0, 1]]


def apply4(m, v):
    return [sum(m[r][k] * v[k] for k in range(4)) for r in range(4)]


def main():
    case = json.loads(sys.argv[1])
    sw = case["swing_settings"]
    distance, max_angle = sw["distance"], sw["angle"]
    speed, return_speed = sw["speed"], sw["return_speed"]
    tilt_velocity = case["tilt_max_velocity"]
    intensity, frequency = case["shake_intensity"], case["shake_frequency"]
    cur = case["cursor_settings"]
    fov_x, fov_y = case["fov"]

    swing_angle, swing_omega = [0.0] * 3, [0.0] * 3
    swing_body = ([0.0] * 3, [0.0] * 3, [0.0] * 3)
    tilt_angle, tilt_omega = [0.0] * 3, [0.0] * 3
    shake_body = ([0.0] * 3, [0.0] * 3, [0.0] * 3)
    point_angle, point_omega = [0.0] * 3, [0.0] * 3
    point_pos = [0.0, -1000.0, 0.0]

    s = case["swing"]
    t = case["tilt"]
    k = case["shake"]
    c = case["cursor"]
    release_after = case.get("release_after", case["updates"])
    for update in range(case["updates"]):
        if update == release_after:
            s, t, k = [0.0] * 3, [0.0] * 2, [0.0] * 3
        # Swing.
        speed_xz = return_speed + (speed - return_speed) * math.hypot(s[0], s[1]) / distance
        speed_y = return_speed + (speed - return_speed) * abs(s[2]) / distance
        step_angle(swing_angle, swing_omega,
                   [-s[1] / distance * max_angle, 0, -s[0] / distance * max_angle],
                   2 * speed_xz ** 2 * max_angle)
        for i in (0, 2):
            if abs(swing_angle[i] / max_angle) > 1 and sign(swing_omega[i]) == sign(swing_angle[i]):
                swing_omega[i] = 0
        m = max(abs(swing_angle[0]), abs(swing_angle[2]))
        jxz = 4 * speed_xz ** 3
        step_position(swing_body, [-s[0], (1 - math.cos(m)) * distance - s[2], s[1]],
                      [jxz, 4 * speed_y ** 3, jxz])
        pos, vel, acc = swing_body
        radius = math.hypot(pos[0], pos[2])
        if radius > distance:
            pos[0] *= distance / radius
            pos[2] *= distance / radius
            vel[0] = vel[2] = acc[0] = acc[2] = 0
        y_max = 2 - math.cos(max_angle)
        if pos[1] / distance > y_max or pos[1] / distance < -1:
            pos[1] = min(max(pos[1] / distance, -1), y_max) * distance
            vel[1] = acc[1] = 0

        # Tilt.
        target = [t[1] * math.pi, -t[0] * math.pi, 0]
        for i in range(3):
            if abs(tilt_angle[i] - target[i]) > math.pi:
                tilt_angle[i] -= math.copysign(2 * math.pi, tilt_angle[i])
        step_angle(tilt_angle, tilt_omega, target, tilt_velocity ** 2 / (2 * math.pi))

        # Pointer.
        if c is None:
            point_angle, point_omega = [0.0] * 3, [0.0] * 3
            point_pos = [0.0, -1000.0, 0.0]
        else:
            point_pos = [0.0, 2.0, -cur["vertical_offset"]]
            step_angle(point_angle, point_omega,
                       [-c[1] * cur["pitch"] / 2, 0, -c[0] * cur["yaw"] / 2], 16 * math.pi)

        # Shake.
        spos, svel, _ = shake_body
        shake_target = [0.0] * 3
        jerk = [0.0] * 3
        g = (0.5 / frequency * 0.5) ** 3
        for i in range(3):
            shake_target[i] = intensity / 2 * k[i]
            ratio = spos[i] / shake_target[i] if shake_target[i] != 0 else math.nan
            if sign(shake_target[i]) * svel[i] < 0 or ratio > 0.5:
                shake_target[i] = -shake_target[i]
            jerk[i] = max(abs(spos[i]), abs(shake_target[i])) / g
        step_position(shake_body, shake_target, jerk)

        # Sensors.
        turned = mat_mul(euler(neg(tilt_angle)), mat_mul(euler(neg(point_angle)),
                                                        euler(neg(swing_angle))))
        a = [swing_body[2][0], swing_body[2][1], GRAVITY + swing_body[2][2]]
        a = apply3(turned, a)
        a = [a[i] + shake_body[2][i] for i in range(3)]
        counts = [min(max(lround(104 * x / GRAVITY + 512), 0), 1023) for x in a]

        offset = [swing_body[0][i] + point_pos[i] for i in range(3)]
        transform = mat_mul(translate(neg(shake_body[0])),
                            mat_mul(to44(turned), translate(neg(offset))))
        tf = math.tan(fov_y / 2)
        aspect = fov_x / fov_y
        near, far = 0.001, 1000
        perspective = [[1 / (tf * aspect), 0, 0, 0], [0, 1 / tf, 0, 0],
                       [0, 0, -(near + far) / (far - near), -2 * far * near / (far - near)],
                       [0, 0, -1, 0]]
        camera = mat_mul(mat_mul(perspective, to44(rot_x(math.pi / 2))), transform)
        points = []
        for light in (-0.1, 0.1):
            p = apply4(camera, [light, 0, 0, 1])
            if p[2] < 0:
                points.append("-")
                continue
            x = int((1 - p[0] / p[3]) * 1024 * 0.5)
            y = int((1 - p[1] / p[3]) * 768 * 0.5)
            if not (0 <= x < 1024 and 0 <= y < 768):
                points.append("-")
                continue
            size = min(max(lround(p[2] ** -0.778 * 2.37), 1), 15)
            points.append(f"{x} {y} {size}")

        omega = [tilt_omega[i] + swing_omega[i] + point_omega[i] for i in range(3)]
        gyro = []
        for w in omega:
            slow = abs(w) < 8.87038
            value = lround(w * (923.523 if slow else 207.79268)) + 0x2000
            gyro.append(f"{min(max(value, 0), 0x3FFF)} {int(slow)}")

        print(" ".join(str(x) for x in counts), "|", " | ".join(points), "|", " ".join(gyro))


if __name__ == "__main__":
    main()
