#!/usr/bin/env python3
"""Writes the image models the AI tests and benchmarks run, into the folder given.

tiny.onnx: [1,3,224,224] -> GlobalAveragePool -> Flatten -> "output" [1,3]: the mean of each
normalised channel, so a picture's colour decides its labels.
inputs_ids_first.onnx: the same graph with inputs input_ids, pixel_values, attention_mask.
only_ids.onnx: the same graph whose only input is image_input_ids.
no_output.onnx: the same graph whose output is named "features".
full_size.onnx: a random-weight network with about the real model's work (convolutions to a
512-wide embedding), for measuring the share of the model run in tagging one picture.
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = [helper.make_opsetid("", 13)]


def pool_graph(inputs, picture, output="output"):
    nodes = [
        helper.make_node("GlobalAveragePool", [picture], ["pooled"]),
        helper.make_node("Flatten", ["pooled"], [output], axis=1),
    ]
    graph = helper.make_graph(
        nodes,
        "tiny",
        inputs,
        [helper.make_tensor_value_info(output, TensorProto.FLOAT, [1, 3])],
    )
    return helper.make_model(graph, opset_imports=OPSET, ir_version=7)


def picture_input(name):
    return helper.make_tensor_value_info(name, TensorProto.FLOAT, [1, 3, 224, 224])


def full_size():
    rng = np.random.default_rng(7)
    inits, nodes = [], []
    channels = [3, 64, 128, 256, 512]
    x = "pixel_values"
    # Stride-2 3x3 convolutions: 224 -> 112 -> 56 -> 28 -> 14, then a 7x7 stride-2 one.
    for i in range(4):
        w = (rng.standard_normal((channels[i + 1], channels[i], 3, 3)) * 0.05).astype(np.float32)
        inits.append(numpy_helper.from_array(w, f"w{i}"))
        nodes.append(helper.make_node("Conv", [x, f"w{i}"], [f"c{i}"], strides=[2, 2], pads=[1, 1, 1, 1]))
        nodes.append(helper.make_node("Relu", [f"c{i}"], [f"r{i}"]))
        x = f"r{i}"
    for i in range(4, 10):
        w = (rng.standard_normal((512, 512, 3, 3)) * 0.02).astype(np.float32)
        inits.append(numpy_helper.from_array(w, f"w{i}"))
        nodes.append(helper.make_node("Conv", [x, f"w{i}"], [f"c{i}"], pads=[1, 1, 1, 1]))
        nodes.append(helper.make_node("Relu", [f"c{i}"], [f"r{i}"]))
        x = f"r{i}"
    nodes.append(helper.make_node("GlobalAveragePool", [x], ["pooled"]))
    nodes.append(helper.make_node("Flatten", ["pooled"], ["flat"], axis=1))
    proj = (rng.standard_normal((512, 512)) * 0.05).astype(np.float32)
    inits.append(numpy_helper.from_array(proj, "proj"))
    nodes.append(helper.make_node("MatMul", ["flat", "proj"], ["output"]))
    graph = helper.make_graph(
        nodes,
        "full_size",
        [picture_input("pixel_values")],
        [helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 512])],
        inits,
    )
    return helper.make_model(graph, opset_imports=OPSET, ir_version=7)


def main(folder):
    ids = helper.make_tensor_value_info("input_ids", TensorProto.INT64, [1, 4])
    mask = helper.make_tensor_value_info("attention_mask", TensorProto.INT64, [1, 4])
    models = {
        "tiny.onnx": pool_graph([picture_input("pixel_values")], "pixel_values"),
        "inputs_ids_first.onnx": pool_graph([ids, picture_input("pixel_values"), mask], "pixel_values"),
        "only_ids.onnx": pool_graph([picture_input("image_input_ids")], "image_input_ids"),
        "no_output.onnx": pool_graph([picture_input("pixel_values")], "pixel_values", output="features"),
        "full_size.onnx": full_size(),
    }
    for name, model in models.items():
        onnx.checker.check_model(model)
        onnx.save(model, f"{folder}/{name}")


if __name__ == "__main__":
    main(sys.argv[1])
