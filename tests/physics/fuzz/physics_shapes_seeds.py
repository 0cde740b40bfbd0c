#!/usr/bin/env python3
"""Writes the seeds of fuzz_physics_shapes, field by field as the target reads
them: byte 0 (bit 0: 3D), the context scale byte, a shape count, the shapes
(opcode and parameters), then per shape its objects' placements. Among them
the shapes the libraries cannot take: polygons and hulls with a slice of no
area, sizes and points that are not numbers."""
import math
import os
import struct
import sys

NAN = float("nan")


def f32(*values):
    return b"".join(struct.pack("<f", v) for v in values)


# 2D opcodes
def circle(radius):
    return bytes([0]) + f32(radius)


def box2d(hx, hy):
    return bytes([1]) + f32(hx, hy)


def polygon(points):
    return bytes([2, len(points)]) + b"".join(f32(x, y) for x, y in points)


def grid(vertices, hulls, position=(0.0, 0.0), cell=(1.0, 1.0), rows=2, columns=2):
    out = bytes([3, len(vertices)]) + b"".join(f32(x, y) for x, y in vertices)
    out += bytes([len(hulls)]) + b"".join(bytes([index, count]) for index, count in hulls)
    return out + f32(*position) + f32(*cell) + bytes([rows - 1, columns - 1])


# 3D opcodes
def box3d(x, y, z):
    return bytes([0]) + f32(x, y, z)


def sphere(radius):
    return bytes([1]) + f32(radius)


def capsule(radius, height):
    return bytes([2]) + f32(radius, height)


def hull3d(points):
    return bytes([3, len(points)]) + b"".join(f32(*p) for p in points)


def placements_2d(shapes, scale_index=0, cells=(0, 0, 0, 0), offset=4):
    out = b""
    for shape in shapes:
        out += bytes([offset, offset])  # the shape's translation, half units
        for _ in range(2):
            out += bytes([scale_index, 10, 20, 0, 7])  # owner scale, position, mass byte
            if shape[0] == 3:
                out += b"".join(bytes([hull, 0]) for hull in cells)
    return out


def placements_3d(shapes, scale_index=0):
    return b"".join(bytes([scale_index, 10, 20, 30, 7]) * 2 for _ in shapes)


def seed_2d(shapes, scale_index=0, cells=(0, 0, 0, 0), offset=4):
    return bytes([0, 1, len(shapes)]) + b"".join(shapes) + placements_2d(shapes, scale_index, cells, offset)


def seed_3d(shapes, scale_index=0):
    return bytes([1, 1, len(shapes)]) + b"".join(shapes) + placements_3d(shapes, scale_index)


SQUARE = [(-0.5, -0.5), (0.5, -0.5), (0.5, 0.5), (-0.5, 0.5)]


def octagon_with_flat_slice():
    points = [(math.cos(i * 2 * math.pi / 9), math.sin(i * 2 * math.pi / 9)) for i in range(8)]
    points.append(((points[7][0] + points[0][0]) / 2, (points[7][1] + points[0][1]) / 2))
    return points


SEEDS = {
    "2d_each_shape": seed_2d([circle(0.5), box2d(0.5, 0.25), polygon(SQUARE), grid(SQUARE, [(0, 4)])]),
    "2d_sixteen_vertices": seed_2d([polygon([(math.cos(i * math.pi / 8), math.sin(i * math.pi / 8)) for i in range(16)])]),
    "2d_flipped_cells": seed_2d([grid(SQUARE + [(-0.5, -0.5), (0.5, -0.5), (0.0, 0.5)], [(0, 4), (4, 3)])], cells=(0, 1, 0xFF, 1)),
    "2d_small_owner": seed_2d([box2d(0.5, 0.5), polygon(octagon_with_flat_slice()[:8])], scale_index=3),
    "2d_zero_owner": seed_2d([box2d(0.5, 0.5), circle(1.0)], scale_index=4),
    "2d_mirrored_owner": seed_2d([polygon(SQUARE)], scale_index=5),
    # shapes the library cannot weigh or place
    "2d_flat_polygon": seed_2d([polygon([(0, 0), (1, 0), (2, 0)])]),
    "2d_clockwise_polygon": seed_2d([polygon(list(reversed(SQUARE)))]),
    "2d_flat_second_slice": seed_2d([polygon(octagon_with_flat_slice())]),
    "2d_flat_box": seed_2d([box2d(0.5, 0.0)]),
    "2d_polygon_not_a_number": seed_2d([polygon([(0, 0), (1, 0), (NAN, 1)])]),
    "2d_flat_hull": seed_2d([grid([(-0.5, -0.5), (0.0, 0.0), (0.5, 0.5)], [(0, 3)])]),
    "2d_hull_not_a_number": seed_2d([grid([(-0.5, -0.5), (0.5, -0.5), (NAN, 0.5)], [(0, 3)])]),
    "2d_cells_without_size": seed_2d([grid(SQUARE, [(0, 4)], cell=(0.0, 1.0))]),
    "2d_radius_not_a_number": seed_2d([circle(NAN), circle(-1.0)]),
    # every slice has an area as given, one has none once flipped (the fan
    # then starts at the last vertex)
    "2d_flip_leaves_a_slice_without_area": seed_2d([polygon([(-0.5, 2.0), (1.0, 1.5), (0.5, 1.0), (0.5, -2.0), (2.0, 2.0),
                                                             (0.5, 1.5), (-2.0, -0.5), (-1.0, 2.0), (-1.0, -1.5)])]),
    # a circle too small for its distance from the object's origin to weigh
    "2d_tiny_circle_far_out": seed_2d([circle(1e-4)], offset=127),
    "2d_vertices_beyond_the_bound": seed_2d([polygon([(0, 0), (3e38, 0), (0, 3e38)])]),
    "3d_each_shape": seed_3d([box3d(1, 2, 3), sphere(0.5), capsule(0.5, 2.0),
                              hull3d([(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1)])]),
    "3d_hull_not_a_number": seed_3d([hull3d([(0, 0, 0), (1, 0, 0), (0, NAN, 0), (0, 0, 1)])]),
    # an infinite point turns into a NaN in the broad phase's bounds
    "3d_hull_point_infinite": seed_3d([hull3d([(float("inf"), 0, 0), (1, 0, 0), (0, 1, 0)])]),
    "3d_sizes_not_numbers": seed_3d([box3d(NAN, 1, 1), sphere(float("inf")), capsule(0.5, NAN)]),
    # a finite point whose squares overflow in the broad phase's bounds
    "3d_hull_point_beyond_the_bound": seed_3d([hull3d([(-1.7e38, 2.0, 0.0), (0, 0, 0), (1, 1, 1)])]),
    "3d_small_owner": seed_3d([box3d(1, 1, 1), hull3d([(0, 0, 0), (1, 0, 0), (0, 1, 0)])], scale_index=3),
}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
